// main.cpp: the voice editor program `cadnzved` token.
#include "voiced/voiced.h"

int main(int argc, char** argv) { return Voiced_main(argc, argv); }
