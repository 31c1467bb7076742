// entry.cpp: the score editor's program entry: launch check, screen, load, the menu bar,
// the save chosen by EXit, and the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "editor/editor.h"
#include "platform/dos.h"
#include "platform/handoff.h"
#include "ui/dialogs.h"
#include "ui/kit.h"

Editor_state Editor;

void Editor_reset() {
    Editor = Editor_state{};
    Editor.lock_fd = -1;
    Editor.begin = Editor.end = Editor.current = nullptr;
    Editor.insert_mode = false;   // overtype
    std::strcpy(Editor.merge_name, "*.CDZ");
    Editor.allocation_budget = -1;
}

namespace {

// Whether the text, as a save writes it, is what the file holds.
bool Same_as_file(const std::string& name) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&text, &size);
    if (!memory) return false;
    const bool written = Write_lines(memory);
    std::fclose(memory);
    std::string on_disk;
    bool same = false;
    if (std::FILE* file = Open_score(name.c_str())) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) on_disk.append(buffer, n);
        std::fclose(file);
        same = written && on_disk == std::string_view(text, size);
    }
    std::free(text);
    return same;
}

}  // namespace

bool Save_score() {
    Editor_state& e = Editor;
    Undo_end_typing();
    if (e.score_name.empty() || Read_only_refused()) return false;
    const char* name = e.score_name.c_str();
    if (Score_changed_on_disk(name)) {
        const uint16_t answer = Message_line_answer(
            "The score was changed on disk since it was loaded. Save over it? (Y/N)", kErrorAttr);
        if ((answer & 0xFF) != 'y' && (answer & 0xFF) != 'Y') return false;
    }
    if (!Save(name, false)) return false;
    Undo_saved();
    // The save put a new file in the score's place: the lock goes over to it.
    if (!Claim_score(name)) {
        e.read_only = true;
        Message_line(kOpenElsewhere, kNoticeAttr);
    }
    Note_score_on_disk(name);
    return true;
}

int Editor_main(int argc, char** argv) {
    // Started by hand or with a wrong token: nothing is shown and nothing touched.
    if (!Launch_check(argc, argv, 3)) return 1;
    Editor_reset();
    Editor_state& e = Editor;

    Set_esc_flag(false);
    Kit_init();
    if (Kit_adapter() == Adapter::cga) Kit_set_snow_check(true);
    Hide_cursor();
    Help_setup_suite();   // without the help file F1 is no help key

    e.score_name = Dos_default_extension(argv[2], ".CDZ");
    const std::string& name = e.score_name;
    Open_text_window();
    Open_title_window(name.c_str());
    Take_handoff();
    e.read_only = !Claim_score(name.c_str());
    Note_score_on_disk(name.c_str());

    // The return from playing reads the scratch score. When it is gone, the named score is
    // read in its place: an empty text would otherwise be saved over the score at EXit.
    const char* source = name.c_str();
    if (e.from_handoff) {
        if (std::FILE* scratch = Open_score(kScratchScore)) {
            std::fclose(scratch);
            source = kScratchScore;
        }
    }
    if (Load(source)) {
        // Back from playing, the text holds the edits made before Play, which the score on
        // disk may not have yet.
        if (source == kScratchScore && !Same_as_file(name)) e.undo.saved = -1;
        if (e.read_only) Message_line(kOpenElsewhere, kNoticeAttr);
        // EXit saves while the editor's windows, its bar among them, are still open, so that
        // a save that fails is told over the editor and returns to it with the text; the
        // windows close once the text is safe.
        bool edit_first = true;
        while (Menu_bar(edit_first) == kExitResult) {
            edit_first = false;
            const int bar = Show_menu_bar();
            // A read-only text holds no edits: it leaves as it came.
            const bool saved = e.play_pending ? Save(kScratchScore, true) : e.read_only || Save_score();
            if (bar && Activate_window(bar) == 0) Close_window();
            if (saved) break;
            if (e.play_pending) {
                // No scratch score: the play request is withdrawn.
                Handoff_clear();
                e.play_pending = false;
            }
        }
    }
    Close_all_windows();
    Free_text();
    Release_score();
    return 0;
}
