// dialogs.cpp: window kit.
