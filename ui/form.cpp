// form.cpp: window kit.
