// settings.cpp: link settings from the environment.
