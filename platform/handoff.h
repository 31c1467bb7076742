// handoff.h: what the suite's programs hand each other besides files: the launch token, by
// which a child program knows that the launcher started it, and the hand-off area, the 16
// bytes at 0040:00F0 (Bios().handoff) through which the score editor asks for a play and the
// compiler/player answers with the place where it stopped.
#pragma once
#include <bit>
#include <cstdint>

// Six bytes that cannot be typed at a prompt, and a NUL. It is also the area's signature.
constexpr char kLaunchToken[7] = {'\x01', '\x02', '\x1c', '\x1d', '\x1e', '\x1f', '\0'};
constexpr int kLaunchTokenLength = 6;

// True when argv holds exactly `count` arguments (program name included) and the first
// argument after the name is the launch token: a child program started by hand, or with a
// wrong token, shows nothing and touches nothing.
bool Launch_check(int argc, char** argv, int count);

// The hand-off area's layout, little-endian as on the PC: the signature (the launch token's
// six bytes) while a play from the editor is under way, the line (from 1) and the character
// position in it (from 0) where play starts and, after a stop or an error, where it ended;
// six bytes no program uses.
struct Handoff_area {
    char signature[kLaunchTokenLength];
    uint16_t line;
    uint16_t position;
    uint8_t spare[6];
};
static_assert(sizeof(Handoff_area) == 16, "the hand-off area is 16 bytes");
static_assert(std::endian::native == std::endian::little, "the record is the PC's byte order");

Handoff_area Handoff_read();
void Handoff_write(const Handoff_area& area);
// True while the area holds the signature: a play from the editor is under way.
bool Handoff_signed(const Handoff_area& area);
// Writes the signature, `line` and `position`: the editor's play request (the spare bytes
// stay as they are).
void Handoff_put_request(uint16_t line, uint16_t position);
// All 16 bytes zero: no request.
void Handoff_clear();
