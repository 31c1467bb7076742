// queue.cpp: the single-producer, single-consumer queue of tick-stamped MIDI bytes between
// the playing thread and the audio callback. Indices run freely and wrap; the slot is the
// index modulo the size. Each side writes only its own index (release) after touching the
// slot and reads the other's (acquire) before, so neither ever waits for the other.
#include "audio/audio.h"

bool Audio_queue_push(Audio_queue* q, Audio_event e) {
    const uint32_t tail = q->tail.load(std::memory_order_relaxed);
    if (tail - q->head.load(std::memory_order_acquire) == kAudio_queue_size) return false;
    q->events[tail & (kAudio_queue_size - 1)] = e;
    q->tail.store(tail + 1, std::memory_order_release);
    return true;
}

const Audio_event* Audio_queue_peek(Audio_queue* q) {
    const uint32_t head = q->head.load(std::memory_order_relaxed);
    if (head == q->tail.load(std::memory_order_acquire)) return nullptr;
    return &q->events[head & (kAudio_queue_size - 1)];
}

void Audio_queue_pop(Audio_queue* q) {
    q->head.store(q->head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}
