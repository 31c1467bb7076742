// handoff.cpp: the launch check and the hand-off area's record over the BIOS data area's bytes.
#include "platform/handoff.h"

#include <cstring>

#include "platform/bios.h"

bool Launch_check(int argc, char** argv, int count) {
    return argc == count && std::strcmp(argv[1], kLaunchToken) == 0;
}

// The area is bytes of the shared BIOS block; the record is copied in and out of them.
Handoff_area Handoff_read() {
    Handoff_area area;
    std::memcpy(&area, Bios().handoff, sizeof area);
    return area;
}

void Handoff_write(const Handoff_area& area) { std::memcpy(Bios().handoff, &area, sizeof area); }

bool Handoff_signed(const Handoff_area& area) {
    return std::memcmp(area.signature, kLaunchToken, kLaunchTokenLength) == 0;
}

void Handoff_put_request(uint16_t line, uint16_t position) {
    Handoff_area area = Handoff_read();
    std::memcpy(area.signature, kLaunchToken, kLaunchTokenLength);
    area.line = line;
    area.position = position;
    Handoff_write(area);
}

void Handoff_clear() { Handoff_write(Handoff_area{}); }
