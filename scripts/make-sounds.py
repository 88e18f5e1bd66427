#!/usr/bin/env python3
"""Writes the app's six sound effects to resources/sounds/<event>.wav.

Each sound is synthesised here from a few sine tones with soft attack and decay (16-bit mono PCM,
22050 Hz), so the files are the project's own and can be made again at any time:
    python3 scripts/make-sounds.py
"""
import math
import pathlib
import struct
import wave

RATE = 22050
OUT = pathlib.Path(__file__).resolve().parent.parent / 'resources' / 'sounds'

# Each sound: notes as (start s, length s, frequency Hz, loudness 0..1).
SOUNDS = {
    # Two rising notes: protection is on.
    'welcome': [(0.00, 0.22, 659.25, 0.5), (0.12, 0.40, 987.77, 0.5)],
    # Two falling notes, lower: protection dropped.
    'lost': [(0.00, 0.22, 523.25, 0.55), (0.14, 0.45, 349.23, 0.55)],
    # Three rising notes: protection is back.
    'restored': [(0.00, 0.16, 523.25, 0.45), (0.09, 0.16, 659.25, 0.45), (0.18, 0.36, 783.99, 0.45)],
    # Two equal short notes: something needs a look.
    'attention': [(0.00, 0.14, 880.0, 0.45), (0.18, 0.22, 880.0, 0.45)],
    # A soft pulsing tone that the player fades out when the check returns.
    'check': [(0.00 + 0.25 * i, 0.18, 740.0, 0.25) for i in range(6)],
    # One short click-like note: a route changed.
    'switch': [(0.00, 0.09, 1174.66, 0.4)],
}


def envelope(t, length):
    attack = min(0.01, length / 4)
    if t < attack:
        return t / attack
    return math.exp(-5.0 * (t - attack) / length)


def render(notes):
    total = max(start + length for start, length, _, _ in notes)
    samples = [0.0] * int(total * RATE + 1)
    for start, length, frequency, loudness in notes:
        first = int(start * RATE)
        for i in range(int(length * RATE)):
            t = i / RATE
            value = math.sin(2 * math.pi * frequency * t) + 0.25 * math.sin(4 * math.pi * frequency * t)
            samples[first + i] += loudness * 0.8 * envelope(t, length) * value
    peak = max(1.0, max(abs(s) for s in samples))
    return b''.join(struct.pack('<h', int(32767 * 0.9 * s / peak)) for s in samples)


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, notes in SOUNDS.items():
        with wave.open(str(OUT / f'{name}.wav'), 'wb') as out:
            out.setnchannels(1)
            out.setsampwidth(2)
            out.setframerate(RATE)
            out.writeframes(render(notes))


if __name__ == '__main__':
    main()
