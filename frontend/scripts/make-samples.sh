#!/bin/sh
# Makes the console's four built-in drum sounds with sox: mono 24-bit PCM WAV
# at 48000 Hz. Usage: make-samples.sh <output folder>
set -eu
out=$1
mkdir -p "$out"
f="-r 48000 -b 24 -c 1"
sox -n $f "$out/kick.wav" synth 0.7 sine 140:42 fade q 0.002 0.7 0.55 gain -n -1
sox -n $f "$out/snare.wav" synth 0.45 whitenoise synth 0.45 sine mix 190 gain -6 highpass 300 fade q 0.001 0.45 0.4 gain -n -2
sox -n $f "$out/clap.wav" synth 0.6 pinknoise bandpass 1200 800 fade q 0.001 0.6 0.55 tremolo 30 60 gain -n -2
sox -n $f "$out/hihat.wav" synth 0.16 whitenoise highpass 7000 fade q 0.001 0.16 0.15 gain -n -4
