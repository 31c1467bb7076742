// main.cpp: the score editor program `cadnzmed` token score.
#include "editor/editor.h"

int main(int argc, char** argv) { return Editor_main(argc, argv); }
