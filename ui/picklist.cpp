// picklist.cpp: window kit.
