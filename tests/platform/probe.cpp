// probe.cpp: a program found in the starting program's own directory; its status says so.
int main() { return 21; }
