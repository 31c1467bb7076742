// message_line.cpp: window kit.
