// video.cpp: video memory and the CP437 character set.
