// fb01_presets.cpp: the module's preset voices: bank 3 as designed, one voice a row, and
// banks 4 to 7 as variations of it (brighter, mellower, chorused, an octave up).
#include <algorithm>
#include <cstring>

#include "devices/devices.h"

namespace {

// One operator's design; what a row leaves out is a plain sustaining carrier's value.
struct Op {
    // The default 127 is the largest attenuation Program can write, so an operator left as {} in a
    // row is silent. Vary relies on this value too: bank 4 passes over operators at 127, so an
    // unused one does not start to sound there.
    uint8_t tl = 127, mul = 1;
    // The sign is kept up to the voice record, where Op_detune reads it back. Only Program in the
    // sound code turns it into the chip's form, in which -1 becomes 5 (4 + 1) and -3 becomes 7.
    int8_t dt = 0;                 // DT1 -3..3
    // With both decay rates at 0 an operator attacks at once and holds its peak until key off, so
    // `sl` matters only in rows that also give `d1r`. Rows with `sl` = 15 and a decay rate die
    // away under a held key, as the pianos and plucks do.
    uint8_t dt2 = 0, ar = 31, d1r = 0, sl = 0, d2r = 0, rr = 8, ks = 0;
    // The default of 2 adds 8 Total Level steps at velocity 1 (2 x 4 x 126 / 127, rounded) and
    // none at 127; the organ rows set 0 so that touch changes nothing. `kls` counts steps an
    // octave above C4: depth 4 adds 4 steps at key 72 and none at 60 or below.
    uint8_t vstl = 2, kls = 0;     // velocity sensitivity, key level depth (curve 0)
};
// The LFO, loaded by the voice when `speed` is not 0.
struct Lfo {
    // Speed 0 doubles as "no LFO": Build then leaves Load Mode off, and selecting the voice does
    // not touch the chip's one LFO. The depths `amd` and `pmd` belong to that shared LFO, while
    // `pms` and `ams` set how strongly the note's own channel follows it.
    uint8_t speed = 0, amd = 0, pmd = 0, wave = 2, pms = 0, ams = 0;
};
// Rows fill this by position, so the order of the members is part of the table's format. The name
// holds at most 7 characters and its closing zero; a longer literal does not compile.
struct Preset {
    char name[8];
    uint8_t algorithm, feedback;
    // op[k - 1] is operator k. The algorithm decides which of the four are heard directly and
    // which only modulate, so the same levels mean different things from one row to the next.
    Op op[4];
    // A row that ends after its operators gets speed 0, and so leaves the LFO alone.
    Lfo lfo = {};
};

// Pitch modulation only, as `amd` and `ams` stay 0. Vary also takes its speed, depth and wave for
// bank 6, so a change here alters that bank as well as the rows that name it.
constexpr Lfo kVibrato{.speed = 196, .pmd = 24, .pms = 2};
constexpr Lfo kSlowVibrato{.speed = 188, .pmd = 30, .pms = 2};

// Bank 3, voices 1 to 48, by family. Operators 1..4; operator 1 has the feedback.
constexpr Preset kBank3[48] = {
    // Pianos and keys
    {"Piano 1", 4, 3, {{.tl = 35, .d1r = 10, .sl = 15, .ks = 1, .vstl = 4, .kls = 4},
                       {.tl = 2, .dt = 1, .d1r = 6, .sl = 15, .rr = 7, .ks = 1, .vstl = 3},
                       {.tl = 40, .mul = 5, .d1r = 14, .sl = 15, .vstl = 4},
                       {.tl = 4, .dt = -1, .d1r = 7, .sl = 15, .rr = 7, .ks = 1, .vstl = 3}}},
    {"Piano 2", 4, 2, {{.tl = 28, .d1r = 9, .sl = 15, .ks = 1, .vstl = 4, .kls = 6},
                       {.tl = 2, .dt = 2, .d1r = 6, .sl = 15, .rr = 7, .ks = 1, .vstl = 3},
                       {.tl = 32, .mul = 3, .d1r = 12, .sl = 15, .vstl = 4},
                       {.tl = 4, .dt = -2, .d1r = 7, .sl = 15, .rr = 7, .ks = 1, .vstl = 3}}},
    {"E.Piano", 4, 0, {{.tl = 38, .d1r = 8, .sl = 15, .vstl = 5},
                       {.tl = 3, .d1r = 5, .sl = 15, .rr = 7, .ks = 1},
                       {.tl = 40, .mul = 14, .d1r = 14, .sl = 15, .vstl = 5},
                       {.tl = 10, .d1r = 9, .sl = 15, .rr = 7, .ks = 1}}},
    {"Tine EP", 4, 1, {{.tl = 30, .d1r = 10, .sl = 15, .vstl = 5},
                       {.tl = 5, .d1r = 5, .sl = 15, .rr = 7},
                       {.tl = 28, .mul = 7, .d1r = 16, .sl = 15, .vstl = 5},
                       {.tl = 8, .mul = 3, .d1r = 10, .sl = 15, .rr = 7}}},
    {"Clavi", 0, 5, {{.tl = 30, .d1r = 8, .sl = 4},
                     {.tl = 28, .mul = 3, .d1r = 10, .sl = 15},
                     {.tl = 26, .d1r = 12, .sl = 6, .vstl = 4},
                     {.tl = 0, .d1r = 10, .sl = 15, .rr = 10}}},
    {"Harpsi", 2, 6, {{.tl = 26, .mul = 2, .d1r = 8, .sl = 8},
                      {.tl = 34, .mul = 5, .d1r = 12, .sl = 15},
                      {.tl = 30, .d1r = 10, .sl = 15},
                      {.tl = 2, .d1r = 8, .sl = 15, .rr = 9, .vstl = 1}}},
    // Organs
    {"Organ 1", 7, 0, {{.tl = 8, .mul = 0, .rr = 9, .vstl = 0},
                       {.tl = 6, .rr = 9, .vstl = 0},
                       {.tl = 10, .mul = 2, .rr = 9, .vstl = 0},
                       {.tl = 14, .mul = 3, .rr = 9, .vstl = 0}}, kVibrato},
    {"Organ 2", 7, 0, {{.tl = 4, .rr = 9, .vstl = 0},
                       {.tl = 8, .mul = 2, .rr = 9, .vstl = 0},
                       {.tl = 12, .mul = 4, .rr = 9, .vstl = 0},
                       {.tl = 16, .mul = 8, .rr = 9, .vstl = 0}}},
    {"PercOrg", 7, 0, {{.tl = 4, .rr = 9, .vstl = 0},
                       {.tl = 8, .mul = 2, .rr = 9, .vstl = 0},
                       {.tl = 6, .mul = 3, .d1r = 16, .sl = 15, .rr = 9, .vstl = 0},
                       {.tl = 20, .mul = 4, .rr = 9, .vstl = 0}}},
    {"Church", 7, 0, {{.tl = 6, .mul = 0, .ar = 24, .rr = 6, .vstl = 0},
                      {.tl = 4, .dt = 1, .ar = 24, .rr = 6, .vstl = 0},
                      {.tl = 8, .mul = 2, .dt = -1, .ar = 24, .rr = 6, .vstl = 0},
                      {.tl = 10, .mul = 4, .ar = 24, .rr = 6, .vstl = 0}}},
    {"Reed Or", 6, 4, {{.tl = 30, .rr = 9, .vstl = 0},
                       {.tl = 6, .rr = 9, .vstl = 0},
                       {.tl = 12, .mul = 2, .rr = 9, .vstl = 0},
                       {.tl = 14, .mul = 3, .rr = 9, .vstl = 0}}},
    // Guitars and plucks
    {"Nylon", 3, 2, {{.tl = 36, .d1r = 10, .sl = 15},
                     {.tl = 40, .mul = 3, .d1r = 12, .sl = 15},
                     {.tl = 34, .d1r = 9, .sl = 15, .vstl = 4},
                     {.tl = 2, .d1r = 7, .sl = 15, .rr = 8}}},
    {"Steel", 2, 4, {{.tl = 30, .mul = 3, .d1r = 10, .sl = 15},
                     {.tl = 36, .dt = 2, .d1r = 9, .sl = 15},
                     {.tl = 32, .mul = 5, .d1r = 12, .sl = 15},
                     {.tl = 2, .dt = -1, .d1r = 7, .sl = 15, .rr = 8}}},
    {"E.Guit", 0, 6, {{.tl = 30, .d1r = 2, .sl = 2},
                      {.tl = 30, .d1r = 4, .sl = 4},
                      {.tl = 28, .mul = 2, .d1r = 5, .sl = 4},
                      {.tl = 2, .d1r = 3, .sl = 4, .d2r = 3, .rr = 8}}},
    {"Harp", 4, 0, {{.tl = 38, .mul = 2, .d1r = 10, .sl = 15},
                    {.tl = 4, .d1r = 6, .sl = 15, .rr = 6},
                    {.tl = 44, .d1r = 8, .sl = 15},
                    {.tl = 10, .mul = 2, .d1r = 8, .sl = 15, .rr = 6}}},
    {"Koto", 3, 5, {{.tl = 28, .mul = 3, .d1r = 14, .sl = 15},
                    {.tl = 30, .d1r = 12, .sl = 15},
                    {.tl = 36, .mul = 7, .d1r = 14, .sl = 15},
                    {.tl = 2, .d1r = 9, .sl = 15, .rr = 8}}},
    // Basses
    {"Wood Bs", 4, 0, {{.tl = 32, .d1r = 10, .sl = 6},
                       {.tl = 2, .d1r = 8, .sl = 15, .rr = 9},
                       {.tl = 40, .mul = 2, .d1r = 10, .sl = 15},
                       {.tl = 8, .d1r = 9, .sl = 15, .rr = 9}}},
    {"Fingr B", 0, 3, {{.tl = 40},
                       {.tl = 34, .d1r = 6, .sl = 4},
                       {.tl = 28, .d1r = 8, .sl = 6, .vstl = 4},
                       {.tl = 0, .d1r = 4, .sl = 3, .d2r = 4, .rr = 9}}},
    {"Slap Bs", 2, 5, {{.tl = 26, .d1r = 10, .sl = 8},
                       {.tl = 30, .mul = 7, .d1r = 16, .sl = 15, .vstl = 5},
                       {.tl = 30, .mul = 3, .d1r = 12, .sl = 15},
                       {.tl = 0, .d1r = 5, .sl = 4, .d2r = 4, .rr = 9}}},
    {"Syn Bs1", 3, 6, {{.tl = 26, .d1r = 8, .sl = 5},
                       {.tl = 30, .d1r = 6, .sl = 5},
                       {.tl = 40, .mul = 2, .d1r = 6, .sl = 8},
                       {.tl = 0, .d1r = 3, .sl = 2, .rr = 10}}},
    {"Syn Bs2", 4, 6, {{.tl = 22, .d1r = 12, .sl = 8},
                       {.tl = 2, .rr = 10},
                       {.tl = 36, .mul = 2, .d1r = 10, .sl = 10},
                       {.tl = 10, .mul = 0, .rr = 10}}},
    // Strings and pads
    {"Strings", 6, 4, {{.tl = 34, .ar = 15, .rr = 7},
                       {.tl = 6, .ar = 15, .rr = 7},
                       {.tl = 8, .dt = 3, .ar = 14, .rr = 7},
                       {.tl = 8, .dt = -3, .ar = 14, .rr = 7}}, kVibrato},
    {"Slow St", 5, 3, {{.tl = 30, .ar = 10, .rr = 6},
                       {.tl = 6, .dt = 2, .ar = 10, .rr = 6},
                       {.tl = 6, .ar = 10, .rr = 6},
                       {.tl = 6, .dt = -2, .ar = 10, .rr = 6}}, kSlowVibrato},
    {"Pizz", 4, 2, {{.tl = 34, .d1r = 14, .sl = 15},
                    {.tl = 4, .d1r = 12, .sl = 15, .rr = 10},
                    {.tl = 38, .mul = 2, .d1r = 14, .sl = 15},
                    {.tl = 8, .dt = 2, .d1r = 12, .sl = 15, .rr = 10}}},
    {"Warm Pd", 4, 0, {{.tl = 44, .ar = 8, .rr = 5},
                       {.tl = 4, .dt = 2, .ar = 9, .rr = 5},
                       {.tl = 44, .mul = 2, .ar = 8, .rr = 5},
                       {.tl = 6, .dt = -2, .ar = 9, .rr = 5}}, kSlowVibrato},
    {"Choir", 6, 2, {{.tl = 40, .mul = 2, .ar = 12, .rr = 6},
                     {.tl = 6, .ar = 12, .rr = 6},
                     {.tl = 18, .mul = 3, .ar = 12, .rr = 6},
                     {.tl = 8, .dt = -2, .ar = 12, .rr = 6}}, kVibrato},
    {"Glass P", 5, 0, {{.tl = 34, .mul = 7, .ar = 10, .rr = 5},
                       {.tl = 8, .ar = 10, .rr = 5},
                       {.tl = 14, .mul = 3, .ar = 10, .rr = 5},
                       {.tl = 8, .dt = 3, .ar = 10, .rr = 5}}},
    // Brass
    {"Trumpet", 3, 4, {{.tl = 36, .ar = 20, .vstl = 4},
                       {.tl = 32, .ar = 18, .d1r = 4, .sl = 2},
                       {.tl = 28, .ar = 18, .d1r = 4, .sl = 2, .vstl = 4},
                       {.tl = 0, .ar = 22, .rr = 8}}, kVibrato},
    {"Brass 1", 4, 5, {{.tl = 28, .ar = 18, .d1r = 4, .sl = 3, .vstl = 4},
                       {.tl = 4, .dt = 2, .ar = 20, .rr = 8},
                       {.tl = 30, .ar = 18, .d1r = 4, .sl = 3, .vstl = 4},
                       {.tl = 4, .dt = -2, .ar = 20, .rr = 8}}},
    {"Horn", 3, 2, {{.tl = 40, .ar = 16},
                    {.tl = 44, .ar = 16},
                    {.tl = 34, .ar = 16, .d1r = 3, .sl = 2, .vstl = 4},
                    {.tl = 2, .ar = 18, .rr = 7}}},
    {"Tuba", 0, 3, {{.tl = 44, .ar = 18},
                    {.tl = 40, .ar = 18},
                    {.tl = 32, .ar = 18, .d1r = 3, .sl = 2, .vstl = 4},
                    {.tl = 0, .mul = 0, .ar = 18, .rr = 8}}},
    // Reeds and flutes
    {"Flute", 6, 7, {{.tl = 56, .ar = 20},
                     {.tl = 40, .ar = 20, .rr = 7},
                     {.tl = 2, .ar = 20, .rr = 7},
                     {.tl = 24, .mul = 2, .ar = 20, .rr = 7}}, kVibrato},
    {"Clarine", 0, 0, {{},
                       {},
                       {.tl = 30, .mul = 2, .ar = 22, .vstl = 4},
                       {.tl = 0, .ar = 22, .rr = 8}}},
    {"Oboe", 1, 4, {{.tl = 34, .ar = 22},
                    {.tl = 38, .mul = 4, .ar = 22},
                    {.tl = 30, .ar = 22, .vstl = 4},
                    {.tl = 0, .ar = 22, .rr = 8}}, kVibrato},
    {"Sax", 3, 5, {{.tl = 30, .ar = 20, .vstl = 5},
                   {.tl = 34, .ar = 20},
                   {.tl = 28, .mul = 3, .ar = 20, .vstl = 5},
                   {.tl = 0, .ar = 22, .rr = 8}}, kSlowVibrato},
    {"Pan Fl", 7, 7, {{.tl = 50, .ar = 18, .rr = 7},
                      {.tl = 2, .ar = 18, .rr = 7},
                      {.tl = 30, .mul = 2, .ar = 18, .rr = 7},
                      {.tl = 40, .mul = 3, .ar = 18, .rr = 7}}, kVibrato},
    // Leads
    {"Sq Lead", 0, 0, {{},
                       {},
                       {.tl = 20, .mul = 2},
                       {.tl = 2, .rr = 9}}, kVibrato},
    {"Saw Ld", 7, 5, {{.tl = 2, .rr = 9},
                      {.tl = 10, .dt = 3, .rr = 9},
                      {.tl = 20, .mul = 2, .rr = 9},
                      {}}, kVibrato},
    {"Sync Ld", 0, 4, {{.tl = 30},
                       {.tl = 26, .mul = 3},
                       {.tl = 24, .mul = 5, .d1r = 6, .sl = 6},
                       {.tl = 2, .rr = 9}}},
    {"Whistle", 0, 0, {{},
                       {},
                       {.tl = 44, .mul = 4},
                       {.tl = 2, .mul = 2, .ar = 24, .rr = 8}}, {.speed = 200, .pmd = 30, .pms = 3}},
    // Bells and mallets
    {"Bells", 4, 0, {{.tl = 30, .mul = 3, .dt2 = 1, .d1r = 8, .sl = 15},
                     {.tl = 4, .d1r = 5, .sl = 15, .rr = 5},
                     {.tl = 32, .mul = 5, .d1r = 6, .sl = 15},
                     {.tl = 10, .mul = 2, .d1r = 6, .sl = 15, .rr = 5}}},
    {"Tub Bel", 4, 0, {{.tl = 28, .mul = 7, .dt2 = 2, .d1r = 6, .sl = 15},
                       {.tl = 4, .mul = 2, .d1r = 4, .sl = 15, .rr = 4},
                       {.tl = 30, .mul = 5, .dt2 = 1, .d1r = 6, .sl = 15},
                       {.tl = 8, .dt = 2, .d1r = 4, .sl = 15, .rr = 4}}},
    {"Marimba", 4, 0, {{.tl = 34, .mul = 4, .d1r = 16, .sl = 15},
                       {.tl = 2, .d1r = 10, .sl = 15, .rr = 9},
                       {.tl = 40, .mul = 10, .d1r = 18, .sl = 15},
                       {.tl = 20, .mul = 4, .d1r = 14, .sl = 15, .rr = 9}}},
    {"Vibes", 4, 0, {{.tl = 40, .mul = 4, .d1r = 12, .sl = 15},
                     {.tl = 2, .d1r = 5, .sl = 15, .rr = 6},
                     {},
                     {.tl = 20, .mul = 4, .d1r = 8, .sl = 15, .rr = 6}}, {.speed = 180, .amd = 50, .ams = 1}},
    {"Celesta", 5, 0, {{.tl = 36, .mul = 5, .d1r = 10, .sl = 15},
                       {.tl = 4, .mul = 2, .d1r = 7, .sl = 15, .rr = 6},
                       {.tl = 18, .mul = 4, .d1r = 9, .sl = 15, .rr = 6},
                       {.tl = 22, .mul = 8, .d1r = 10, .sl = 15, .rr = 6}}},
    // Percussion and effects
    {"Timpani", 0, 0, {{},
                       {},
                       {.tl = 30, .dt2 = 1, .d1r = 10, .sl = 15},
                       {.tl = 0, .mul = 0, .d1r = 6, .sl = 15, .rr = 5}}},
    {"Tom", 0, 7, {{.tl = 40, .d1r = 16, .sl = 15},
                   {},
                   {.tl = 36, .d1r = 14, .sl = 15},
                   {.tl = 0, .mul = 0, .d1r = 9, .sl = 15, .rr = 8}}},
    {"SpaceFx", 6, 7, {{.tl = 20, .mul = 15},
                       {.tl = 10, .ar = 8, .rr = 4},
                       {.tl = 20, .mul = 3, .dt2 = 3, .ar = 6, .rr = 4},
                       {.tl = 16, .dt = 3, .ar = 6, .rr = 4}}, {.speed = 150, .pmd = 60, .wave = 0, .pms = 6}},
};

// Turns one row into a full voice record. It starts from New_voice, so whatever a row has no
// member for, such as transpose, sync mode and attack velocity sensitivity, keeps the new voice's
// value. Being constexpr, it runs while the bank table is compiled, and everything it calls must
// be constexpr too.
constexpr Voice Build(const Preset& p) {
    Voice v = New_voice();
    // Blanks go in first because the copy below stops at the closing zero: "Tom" becomes three
    // letters and four blanks, with no zero left in the record.
    for (std::size_t i = 0; i < kVceNameSize; ++i) v.bytes[i] = ' ';
    for (std::size_t i = 0; i < kVceNameSize && p.name[i]; ++i) v.bytes[i] = uint8_t(p.name[i]);
    Set_field(v, Vce_lfo_speed, p.lfo.speed);
    Set_field(v, Vce_amd, p.lfo.amd);
    // Load_voice_lfo sends a voice's LFO settings to the chip only when this is set. Vibes, with
    // speed 180, gets 1; Organ 2, with no LFO, gets 0 and leaves whatever LFO is running as it
    // was.
    Set_field(v, Vce_load_mode, p.lfo.speed != 0);
    Set_field(v, Vce_pmd, p.lfo.pmd);
    // All four operators are keyed in every preset, giving a Key_mask of 15. Unused ones are kept
    // quiet by their Total Level of 127, not by this mask.
    for (int k = 1; k <= 4; ++k) Set_field(v, Vce_op_enable(k), 1);
    Set_field(v, Vce_algorithm, p.algorithm);
    Set_field(v, Vce_feedback, p.feedback);
    Set_field(v, Vce_pms, p.lfo.pms);
    Set_field(v, Vce_ams, p.lfo.ams);
    Set_field(v, Vce_wave, p.lfo.wave);
    for (int k = 1; k <= 4; ++k) {
        // Operators count from 1 in the record's field functions and from 0 in the row.
        const Op& o = p.op[k - 1];
        Set_field(v, Op_total_level(k), o.tl);
        Set_field(v, Op_vstl(k), o.vstl);
        Set_field(v, Op_kls_depth(k), o.kls);
        Set_field(v, Op_multiple(k), o.mul);
        // Detune is signed and has its own setter; the other operator members are unsigned and go
        // through Set_field.
        Set_op_detune(v, k, o.dt);
        Set_field(v, Op_attack_rate(k), o.ar);
        Set_field(v, Op_krs_depth(k), o.ks);
        Set_field(v, Op_decay1_rate(k), o.d1r);
        Set_field(v, Op_decay2_rate(k), o.d2r);
        Set_field(v, Op_inharmonic(k), o.dt2);
        Set_field(v, Op_release_rate(k), o.rr);
        Set_field(v, Op_sustain_level(k), o.sl);
    }
    // Done once the algorithm is in the record, since the call is given nothing but the voice.
    // Program sends each operator's Op_carrier bit as the top bit of its decay 1 register, which
    // on the chip lets the LFO's amplitude modulation reach that operator.
    Set_carrier_flags(v);
    return v;
}

// A variation's name: the base name without blanks, cut to 6 characters, and its mark.
constexpr void Mark_name(Voice& v, char mark) {
    // Dropping the blanks first saves room for a number at the end: "Piano 1" becomes "Piano1+",
    // where plain cutting would lose the 1. "Strings" has no blank and becomes "String+".
    char name[kVceNameSize] = {};
    std::size_t n = 0;
    for (std::size_t i = 0; i < kVceNameSize; ++i)
        if (v.bytes[i] != ' ' && n < kVceNameSize - 1) name[n++] = char(v.bytes[i]);
    while (n < kVceNameSize - 1) name[n++] = ' ';
    // The padding above has filled the name to its last place, so the mark stands in the same
    // column for every voice: "Tom" becomes "Tom", three blanks and the mark.
    name[kVceNameSize - 1] = mark;
    for (std::size_t i = 0; i < kVceNameSize; ++i) v.bytes[i] = uint8_t(name[i]);
}

// `k` counts from 1. The second test makes all four operators carriers in algorithm 7 whatever the
// table says, and Colours builds on that when it picks operators 2 to 4 there.
constexpr bool Carrier(const Voice& v, int k) { return kCarrier[Get_field(v, Vce_algorithm)][k - 1] || Get_field(v, Vce_algorithm) == 7; }
// What brightens or darkens a voice: its modulators, or in algorithm 7 (no modulators) the
// upper operators 2 to 4.
constexpr bool Colours(const Voice& v, int k) { return !Carrier(v, k) || (Get_field(v, Vce_algorithm) == 7 && k > 1); }

// Bank 4: the colouring operators 8 steps louder. Bank 5: the same 8 steps softer, the other
// carriers' attack 2 slower (an attack rate of 8 or
// less stays). Bank 6: carriers detuned apart (DT1 +3, -3, +3 in turn) and a vibrato where
// the voice had no LFO. Bank 7: an octave up.
constexpr Voice Vary(Voice v, int bank) {
    // The cases edit the caller's copy, passed by value. None of them changes the algorithm, so
    // Carrier and Colours give steady answers through each loop, and the carrier flags set by
    // Build stay right for the variation.
    switch (bank) {
    case 4:
        // Total Level is attenuation, so louder means a smaller number, held at 0. Organ 1 is in
        // algorithm 7: operator 1 stays at 8, while operators 2 to 4 go from 6, 10 and 14 to 0, 2
        // and 6. Eight steps of 0.75 dB make 6 dB.
        for (int k = 1; k <= 4; ++k)
            if (Colours(v, k) && Get_field(v, Op_total_level(k)) < 127)
                Set_field(v, Op_total_level(k), std::max(0, int(Get_field(v, Op_total_level(k))) - 8));
        Mark_name(v, '+');
        break;
    case 5: {
        // Made an int so that the subtraction below is signed and both arguments of std::max have
        // one type.
        const auto ar = [&](int k) { return int(Get_field(v, Op_attack_rate(k))); };
        for (int k = 1; k <= 4; ++k) {
            // An operator gets one change or the other, never both. Softer levels stop at 127, so
            // silent operators stay silent. For the rest, attack 31 becomes 29 and 9 becomes 8,
            // because the inner minimum sets a floor of 8; 6 stays 6, as that floor is then the
            // rate itself and a slow pad gets no slower.
            if (Colours(v, k))
                Set_field(v, Op_total_level(k), std::min(127, int(Get_field(v, Op_total_level(k))) + 8));
            else
                Set_field(v, Op_attack_rate(k), std::max(std::min(ar(k), 8), ar(k) - 2));
        }
        Mark_name(v, '-');
        break;
    }
    case 6: {
        // The sign turns only after a carrier has been set, so modulators in between do not upset
        // the alternation. Algorithm 7 gives +3, -3, +3, -3; a voice with a single carrier gets
        // just +3.
        int side = 1;
        for (int k = 1; k <= 4; ++k) {
            if (!Carrier(v, k)) continue;
            // This replaces the row's own detune and does not add to it, which keeps the value
            // within -3..3. Modulators keep theirs.
            Set_op_detune(v, k, 3 * side);
            side = -side;
        }
        // A voice that brought its own LFO keeps it whole, including its sensitivity.
        if (!Get_field(v, Vce_load_mode)) {
            // Without Load Mode the speed, depth and wave set next would stay in the record and
            // never reach the chip.
            Set_field(v, Vce_load_mode, 1);
            Set_field(v, Vce_lfo_speed, kVibrato.speed);
            Set_field(v, Vce_pmd, kVibrato.pmd);
            Set_field(v, Vce_wave, kVibrato.wave);
            // Half the sensitivity number that kVibrato itself carries, for a lighter vibrato
            // under the detuning. The amplitude settings need no change: a row without an LFO has
            // them at 0.
            Set_field(v, Vce_pms, 1);
        }
        Mark_name(v, '~');
        break;
    }
    // Make_factory_banks comes here with bank 7 only, since bank 3 never reaches Vary.
    default:
        // Transpose counts semitones: Pitch adds it to the key, so key 60 sounds as 72 when
        // octave, detune and bend are neutral. Key level scaling still goes by the key struck, so
        // the levels match bank 3's for the same key.
        Set_field(v, Vce_transpose, 12);
        Mark_name(v, '^');
        break;
    }
    return v;
}

// Needs a bank of 3 or more and a voice of 1 to 48. Each variation is worked out afresh from the
// bank 3 row, so an edit to a row carries through to all the banks made from it.
constexpr Voice Preset_voice(int bank, int voice) {
    const Voice v = Build(kBank3[voice - 1]);
    return bank == 3 ? v : Vary(v, bank);
}

// Bank images: a 32-byte header of the name and zeros, then the 48 voices.
struct Factory_banks {
    // The array sits in a struct because a function cannot return a bare array. Bank n is at index
    // n - 1.
    uint8_t bytes[kFb01Banks][kBankSize];
};

// `name` must have 8 characters, blanks included; its closing zero is not copied. The rest of the
// header is not written here, so the image must come in zeroed.
constexpr void Put_bank(uint8_t* image, const char* name, int preset_bank) {
    for (std::size_t i = 0; i < 8; ++i) image[i] = uint8_t(name[i]);
    // `preset_bank` chooses the voices and is independent of where the image goes, which is how
    // the two user banks are filled.
    for (int v = 1; v <= 48; ++v) {
        const Voice voice = Preset_voice(preset_bank, v);
        // Voice 1 starts at byte 32 and voice 48 at 32 + 64 x 47 = 3040, so the last one ends
        // exactly at the bank's 3104 bytes.
        for (std::size_t i = 0; i < kVoiceSize; ++i) image[kBankHeaderSize + kVoiceSize * (v - 1) + i] = voice.bytes[i];
    }
}

// Banks 1 and 2 start as copies of banks 3 and 4.
constexpr Factory_banks Make_factory_banks() {
    // The braces zero every byte, which supplies the header bytes after the names.
    Factory_banks f{};
    Put_bank(f.bytes[0], "User 1  ", 3);
    Put_bank(f.bytes[1], "User 2  ", 4);
    // One name for each bank from 3 up, at index bank - 3. A larger kFb01Banks needs more names
    // here: reading past the end is not a constant expression, so the build would stop.
    constexpr const char* kPresetNames[5] = {"General ", "Keys    ", "Ensemble", "Synth   ", "Colours "};
    for (int bank = 3; bank <= kFb01Banks; ++bank) Put_bank(f.bytes[bank - 1], kPresetNames[bank - 3], bank);
    return f;
}

// Made by the compiler, so that no program builds 240 voices at its start.
constexpr Factory_banks kFactoryBanks = Make_factory_banks();

}  // namespace

// Numbers out of range give the nearest preset: bank 1 is read as 3, and voice 60 as 48. The
// result is a copy from the constant table, so it does not depend on what a module's writable
// banks hold now.
Voice Fb01_preset(int bank, int voice) {
    const int b = std::clamp(bank, 3, kFb01Banks);
    Voice v;
    // For bank 5, voice 2 this reads from image 4 at byte 32 + 64 = 96.
    std::memcpy(v.bytes, kFactoryBanks.bytes[b - 1] + kBankHeaderSize + kVoiceSize * (std::clamp(voice, 1, 48) - 1), kVoiceSize);
    return v;
}

// Unlike Fb01_preset this does not clamp: `bank` must be 1 to kFb01Banks. The pointer leads to
// kBankSize constant bytes that last as long as the program and are not the caller's to free;
// Fb01_reset copies them into the module, where they can be changed.
const uint8_t* Fb01_factory_bank(int bank) { return kFactoryBanks.bytes[bank - 1]; }
