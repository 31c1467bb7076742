// screens.cpp: the three editing screens: the configuration screen (global LFO and the eight
// instruments), the voice screen (every voice and operator field, carrier flags from the
// algorithm) and the partials screen (a J voice from eight partials and a level factor).
// Each fills text fields from its buffer, runs one form in the work window and stores every
// field back when the form closes: Esc leaves the form with the values typed, as Ctrl+Enter
// does, so that no way out of a screen loses an edit.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compiler/compiler.h"
#include "ui/dialogs.h"
#include "ui/kit.h"
#include "ui/kit_menus.h"
#include "voiced/voiced.h"

namespace {

constexpr uint8_t kWorkAttr = 0x9F, kLabelAttr = 0x9E, kActiveAttr = 0xF1;
constexpr int kFieldText = 6;   // the widest field (4) with room for a sign and the NUL

// The work window on screen rows 8 to 23, columns 1 to 78, all of it inner area.
void Open_work_window() { Open_window(8, 1, 23, 78, kBoxNone, kWorkAttr, kWorkAttr); }

void Labels(int col, int first_row, const char* const* texts, int count) {
    for (int i = 0; i < count; ++i) Write_at(first_row + i, col, kLabelAttr, texts[i]);
}

// ---- Configuration screen

struct Cfg_field {
    int row, col;
    const char* picture;
    Field_bounds bounds;
    uint16_t help;
    Field field;
};

// Form order: the four global values, then per parameter the eight instruments.
constexpr int kCfgFields = 4 + 4 * 8;

int Cfg_fields(Cfg_field* out) {
    const Cfg_field global[4] = {
        {2, 54, "999", {0, 127}, 40, Cfg_lfo_speed},
        {3, 56, "9", {0, 3}, 41, Cfg_lfo_wave},
        {4, 54, "999", {0, 127}, 42, Cfg_amd},
        {5, 54, "999", {0, 127}, 43, Cfg_pmd},
    };
    int count = 0;
    for (const Cfg_field& f : global) out[count++] = f;
    for (int n = 1; n <= 8; ++n)
        out[count++] = {11, 35 + 4 * (n - 1), "9", {0, 1}, 44, Ins_lfo_enable(n)};
    for (int n = 1; n <= 8; ++n)
        out[count++] = {12, 35 + 4 * (n - 1), "9", {0, 4}, 45, Ins_octave(n)};
    for (int n = 1; n <= 8; ++n)
        out[count++] = {13, 33 + 4 * (n - 1), "999", {-64, 63}, 46, Ins_detune(n)};
    for (int n = 1; n <= 8; ++n)
        out[count++] = {14, 33 + 4 * (n - 1), "999", {0, 127}, 47, Ins_portamento(n)};
    return count;
}

void Draw_configuration_screen() {
    Draw_box(1, 15, 6, 63, kBoxSingle, kLabelAttr);
    Write_at(1, 30, kLabelAttr, " L F O Node Parameters ");
    const char* const lfo[] = {"Speed......................", "Wave Form..................",
                               "Amplitude Modulation Depth.", "Pitch Modulation Depth....."};
    Labels(26, 2, lfo, 4);
    Write_at(8, 44, kLabelAttr, "Instrument");
    Draw_hline(9, 33, 31, kBoxSingle, kLabelAttr);
    Write_at(9, 43, kLabelAttr, " Parameters ");
    Write_at(10, 33, kLabelAttr, "[1] [2] [3] [4] [5] [6] [7] [8]");
    const char* const instrument[] = {"LFO Enable Mode..", "Octave Transpose.", "Detune...........",
                                      "Portamento Time.."};
    Labels(15, 11, instrument, 4);
}

// ---- Voice screen

enum class Kind { plain, signed_byte, detune, kls_curve };

struct Vce_field {
    int row, col;         // for operator fields the column of Op1; Op k is 4 (k - 1) further
    const char* picture;
    Field_bounds bounds;
    uint16_t help;
    Field field;                  // voice-wide fields
    Field (*op_field)(int k);     // operator fields (null for voice-wide ones)
    Kind kind;
};

constexpr Field kNone{0, 0, 0};
Field No_op_field(int) { return kNone; }

// Form order of the field table; voice-wide fields first, then per parameter the four
// operators one after the other.
const Vce_field kVoiceFields[] = {
    {1, 45, "999", {0, 255}, 51, Vce_lfo_speed, nullptr, Kind::plain},
    {2, 47, "9", {0, 1}, 52, Vce_sync_mode, nullptr, Kind::plain},
    {3, 47, "9", {0, 1}, 53, Vce_load_mode, nullptr, Kind::plain},
    {4, 47, "9", {0, 3}, 54, Vce_wave, nullptr, Kind::plain},
    {1, 71, "999", {0, 127}, 55, Vce_amd, nullptr, Kind::plain},
    {2, 73, "9", {0, 3}, 56, Vce_ams, nullptr, Kind::plain},
    {3, 71, "999", {0, 127}, 57, Vce_pmd, nullptr, Kind::plain},
    {4, 73, "9", {0, 7}, 58, Vce_pms, nullptr, Kind::plain},
    {1, 22, "9", {0, 7}, 48, Vce_algorithm, nullptr, Kind::plain},
    {2, 22, "9", {0, 7}, 49, Vce_feedback, nullptr, Kind::plain},
    {4, 19, "9999", {-128, 127}, 50, Vce_transpose, nullptr, Kind::signed_byte},
    {7, 25, "9", {0, 1}, 71, kNone, Vce_op_enable, Kind::plain},
    {7, 61, "999", {0, 127}, 65, kNone, Op_total_level, Kind::plain},
    {8, 62, "99", {0, 31}, 66, kNone, Op_attack_rate, Kind::plain},
    {9, 24, "99", {0, 15}, 59, kNone, Op_multiple, Kind::plain},
    {9, 62, "99", {0, 31}, 67, kNone, Op_decay1_rate, Kind::plain},
    {10, 25, "9", {0, 3}, 60, kNone, Op_inharmonic, Kind::plain},
    {10, 62, "99", {0, 31}, 68, kNone, Op_decay2_rate, Kind::plain},
    {11, 24, "99", {-3, 3}, 61, kNone, No_op_field, Kind::detune},
    {11, 62, "99", {0, 15}, 69, kNone, Op_sustain_level, Kind::plain},
    {12, 62, "99", {0, 15}, 70, kNone, Op_release_rate, Kind::plain},
    {13, 25, "9", {0, 3}, 62, kNone, Op_krs_depth, Kind::plain},
    {14, 24, "99", {0, 15}, 63, kNone, Op_kls_depth, Kind::plain},
    {14, 63, "9", {0, 7}, 81, kNone, Op_vstl, Kind::plain},
    {15, 25, "9", {0, 3}, 64, kNone, No_op_field, Kind::kls_curve},
    {15, 63, "9", {0, 3}, 82, kNone, Op_vsar, Kind::plain},
};
constexpr int kVoiceFieldCount = 11 + 4 + 4 * 14;

int Voice_value(const Voice& v, const Vce_field& f, int k) {
    switch (f.kind) {
        case Kind::signed_byte: return Get_signed(v.bytes, f.field);
        case Kind::detune: return Op_detune(v, k);
        case Kind::kls_curve: return int(Op_kls_curve(v, k));
        case Kind::plain: break;
    }
    return int(Get_field(v, f.op_field ? f.op_field(k) : f.field));
}

void Set_voice_value(Voice& v, const Vce_field& f, int k, int value) {
    switch (f.kind) {
        case Kind::signed_byte: Set_field(v, f.field, value); return;
        case Kind::detune: Set_op_detune(v, k, value); return;
        case Kind::kls_curve: Set_op_kls_curve(v, k, unsigned(value) & 3); return;
        case Kind::plain: Set_field(v, f.op_field ? f.op_field(k) : f.field, value); return;
    }
}

// The voice's name (bytes 0-6) beside the voice-wide fields, so that the user sees which
// voice is open (a preset copied from the synthesizer brings its own). Bytes that are no
// printable ASCII (a J voice keeps its partials there) show as blanks.
void Draw_voice_name(const Voice& v) {
    char name[8];
    for (int i = 0; i < 7; ++i) {
        const uint8_t b = v.bytes[i];
        name[i] = b >= 0x20 && b < 0x7F ? char(b) : ' ';
    }
    name[7] = '\0';
    Write_at(0, 2, kLabelAttr, "Voice Name.....");   // a blank either side of the name
    Write_at(0, 18, kWorkAttr, name);
}

void Draw_voice_screen() {
    Draw_voice_name(Voiced.voice);
    Write_at(1, 2, kLabelAttr, "Algorithm.......");
    Write_at(2, 2, kLabelAttr, "Feedback Level..");
    Write_at(4, 2, kLabelAttr, "Transpose.......");
    Draw_box(0, 26, 5, 75, kBoxSingle, kLabelAttr);
    Write_at(0, 39, kLabelAttr, " L F O Voice Parameters ");
    const char* const lfo_left[] = {"Speed...........", "Sync Mode.......", "Load Mode.......",
                                    "Wave Form......."};
    const char* const lfo_right[] = {"AMD.............", "AMS.............", "PMD.............",
                                     "PMS............."};
    Labels(28, 1, lfo_left, 4);
    Labels(54, 1, lfo_right, 4);
    Write_at(6, 23, kLabelAttr, "Op1 Op2 Op3 Op4");
    Write_at(6, 61, kLabelAttr, "Op1 Op2 Op3 Op4");
    struct Label {
        int row, col;
        const char* text;
    };
    constexpr Label operators[] = {
        {7, 2, "Operator Enable....."},  {9, 2, "Multiple............"},
        {10, 2, "Inharmonic.........."}, {11, 2, "Detune.............."},
        {13, 2, "KRS Depth..........."}, {14, 2, "KLS Depth..........."},
        {15, 2, "KLS Curve Type......"}, {7, 41, "Total Level........."},
        {8, 41, "Attack Rate........."},  {9, 41, "Decay 1 Rate........"},
        {10, 41, "Decay 2 Rate........"}, {11, 41, "Sustain Level......."},
        {12, 41, "Release Rate........"}, {14, 41, "VSTL................"},
        {15, 41, "VSAR................"},
    };
    for (const Label& l : operators) Write_at(l.row, l.col, kLabelAttr, l.text);
}

// ---- Partials screen

constexpr uint8_t kBoxTopTee = 0xC2, kBoxVertical = 0xB3, kBoxBottomTee = 0xC1;

void Draw_partials_screen() {
    Draw_hline(3, 23, 32, kBoxSingle, kLabelAttr);
    Write_at(3, 31, kLabelAttr, " P a r t i a l s ");
    Write_at(4, 25, kLabelAttr, "1   2   3   4   5   6   7   8      V");
    Write_at(6, 16, kLabelAttr, "J x S");
    Draw_box(5, 23, 7, 55, kBoxSingle, kLabelAttr);
    for (int col = 27; col <= 51; col += 4) {
        Write_char_at(5, col, kLabelAttr, kBoxTopTee);
        Write_char_at(6, col, kLabelAttr, kBoxVertical);
        Write_char_at(7, col, kLabelAttr, kBoxBottomTee);
    }
    Draw_box(5, 58, 7, 62, kBoxSingle, kLabelAttr);
    Write_at(9, 23, kLabelAttr, "Note - Only the first 4 non-zero");
    Write_at(10, 23, kLabelAttr, "partials will be used to construct");
    Write_at(11, 23, kLabelAttr, "a voice.");
}

// One hexadecimal digit; a field emptied with the editing keys counts as 0.
unsigned Hex_value(const char* text) {
    const char c = text[0];
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    return 0;
}

}  // namespace

void Format_field(char* buffer, int width, int value) {
    std::snprintf(buffer, kFieldText, "%*d", width, value);
}

int Field_value(const char* text) { return int(std::strtol(text, nullptr, 10)); }

void Configuration_screen() {
    Cfg_field fields[kCfgFields];
    const int count = Cfg_fields(fields);
    char text[kCfgFields][kFieldText];
    // What each field shows at the start: a byte whose signed value is wider than its field
    // (200 in a one-digit field, -128 in a three-digit one) shows only its leading characters.
    char shown[kCfgFields][kFieldText];
    for (int i = 0; i < count; ++i) {
        const int width = Picture_length(fields[i].picture);
        Format_field(text[i], width, Get_signed(Voiced.configuration.bytes, fields[i].field));
        std::snprintf(shown[i], kFieldText, "%.*s", width, text[i]);
    }

    Open_work_window();
    Draw_configuration_screen();
    Form form;
    Form_begin(form, kWorkAttr, kActiveAttr);
    form.esc_keeps = true;
    for (int i = 0; i < count; ++i)
        Form_field_add(form, fields[i].row, fields[i].col, text[i], fields[i].picture,
                       kModeNumeric, true, Range_check, fields[i].bounds, fields[i].help);
    Form_run(form);
    Hide_cursor();
    Close_window();

    // Every field a whole byte, its low 8 bits. A field left as it was shown keeps its byte
    // as read: converting a cut-off text back would change a byte the user never touched.
    for (int i = 0; i < count; ++i)
        if (std::strcmp(text[i], shown[i]) != 0)
            Set_field(Voiced.configuration, fields[i].field, Field_value(text[i]));
}

void Voice_screen() {
    char text[kVoiceFieldCount][kFieldText];
    struct Placed {
        const Vce_field* field;
        int k;
    } placed[kVoiceFieldCount];
    int count = 0;
    for (const Vce_field& f : kVoiceFields) {
        const int operators = f.op_field ? 4 : 1;
        for (int k = 1; k <= operators; ++k) {
            placed[count] = {&f, k};
            Format_field(text[count], Picture_length(f.picture), Voice_value(Voiced.voice, f, k));
            ++count;
        }
    }

    Open_work_window();
    Draw_voice_screen();
    Form form;
    Form_begin(form, kWorkAttr, kActiveAttr);
    form.esc_keeps = true;
    for (int i = 0; i < count; ++i) {
        const Vce_field& f = *placed[i].field;
        Form_field_add(form, f.row, f.col + 4 * (placed[i].k - 1), text[i], f.picture,
                       kModeNumeric, true, Range_check, f.bounds, f.help);
    }
    Form_run(form);
    Hide_cursor();
    Close_window();

    // Every field packed back into its own bits; the carrier flags follow the algorithm.
    for (int i = 0; i < count; ++i)
        Set_voice_value(Voiced.voice, *placed[i].field, placed[i].k, Field_value(text[i]));
    Set_carrier_flags(Voiced.voice);
}

void Build_J_voice(Voice& v, const uint8_t amplitude[8], unsigned level_factor) {
    for (int j = 1; j <= 8; ++j) Set_field(v, Partial_amplitude(j), amplitude[j - 1]);
    Set_field(v, Level_factor, int(level_factor));
    Set_field(v, Level_factor_low, 0);
    Apply_partials(v.bytes, amplitude, level_factor);
}

void Partials_screen() {
    char text[9][2];
    for (int j = 1; j <= 8; ++j)
        std::snprintf(text[j - 1], 2, "%X", Get_field(Voiced.voice, Partial_amplitude(j)));
    std::snprintf(text[8], 2, "%X", Get_field(Voiced.voice, Level_factor));

    Open_work_window();
    Draw_partials_screen();
    Form form;
    Form_begin(form, kWorkAttr, kActiveAttr);
    form.esc_keeps = true;
    for (int j = 1; j <= 8; ++j)
        Form_field_add(form, 6, 25 + 4 * (j - 1), text[j - 1], "H", kModeUpper, true, nullptr, {},
                       79);
    Form_field_add(form, 6, 60, text[8], "H", kModeUpper, true, nullptr, {}, 80);
    Form_run(form);
    Hide_cursor();
    Close_window();

    uint8_t amplitude[8];
    for (int j = 0; j < 8; ++j) amplitude[j] = uint8_t(Hex_value(text[j]));
    Build_J_voice(Voiced.voice, amplitude, Hex_value(text[8]));
}
