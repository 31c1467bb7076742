// main.cpp: the launcher program `cadnz` [score | @play list].
#include "launcher/launcher.h"

int main(int argc, char** argv) { return Launcher_main(argc, argv); }
