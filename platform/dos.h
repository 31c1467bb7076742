// dos.h: the services of the DOS-compatible system: starting a program and waiting for it,
// environment variables, files whose names are case-blind and may use '\' as a separator,
// text mode that reads CR LF as one newline, and searching along PATH.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Starts `program` ("CADNZMCP.EXE" or "cadnzmcp") with `args` (argv[1..]) and waits for it.
// Looked for in the starting program's own directory, then the current directory, then PATH;
// a DOS name maps to the lower-case executable without ".EXE" (found whatever its case). The
// terminal is handed over to the child and taken back afterwards; Ctrl+C and Ctrl+\ reach the
// child only. Returns the child's exit status (128 + the signal when a signal ended it), or -1
// when it was not found or could not be started.
int Dos_spawn(const std::string& program, const std::vector<std::string>& args);

// Runs the command interpreter interactively (the gateway): COMSPEC, else SHELL, else /bin/sh,
// with the terminal in its normal mode. Returns its exit status, or -1 when it did not start.
int Dos_shell();

// An environment variable; a name written with '-' is also found in its '_' spelling, the '-'
// spelling winning when both are set. nullptr when unset.
const char* Dos_getenv(const char* name);

// The path of an existing file or directory named `name`: '\' taken as '/', each component
// matched case-blind when no exact match exists (several matches: the first in byte order).
// From the first component without a match on, the rest is kept as given, so that a new file
// is created under the name given, in the existing directory whatever its case.
std::string Dos_resolve(const std::string& name);

// `text` with its letters in lower case, for names compared case-blind.
std::string Dos_lower(std::string text);
// True when `path` ends in `extension` (".wav"), case-blind, with a name before it: the one
// test of a file's kind by its name.
bool Dos_has_extension(const std::string& path, const char* extension);

// `text` (a file name, an argument, a setting's value) as a message shows it: UTF-8 as it
// is, and every byte that is a control character (C0, DEL, C1) or no part of valid UTF-8
// as \xNN, so that no message carries a raw byte that a terminal would act on or garble.
std::string Dos_shown(const std::string& text);

// The file name part of `path`: what follows its last '/', '\' or drive ':'.
const char* Dos_base_name(const char* path);

// `name` with `extension` (".CDZ") appended when it holds no '.' anywhere, a directory part
// included: the rule of score, play list and J record file names. (The voice editor and the
// converter look only at the last component: With_default_extension of sound/sound.h.)
std::string Dos_default_extension(const std::string& name, const char* extension);

// fopen with the name resolved as Dos_resolve does. Mode "r"/"rt" reads CR LF as '\n';
// "rb" is byte-exact; writes are byte-exact ('\n' is this platform's line end).
std::FILE* Dos_fopen(const std::string& name, const char* mode);

// `name` in the current directory, then in each PATH directory; empty when not found.
// The full path of the file found.
std::string Dos_search_path(const std::string& name);

// The directory of the running program's executable.
const std::string& Dos_program_dir();
