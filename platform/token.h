// token.h: the launch token, by which a child program knows that the launcher started it, and
// the signature of the hand-off area. Six bytes that cannot be typed at a prompt, and a NUL.
#pragma once

constexpr char kLaunchToken[7] = {'\x01', '\x02', '\x1c', '\x1d', '\x1e', '\x1f', '\0'};
constexpr int kLaunchTokenLength = 6;
