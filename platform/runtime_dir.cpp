// runtime_dir.cpp: the runtime directory and its shared mappings.
