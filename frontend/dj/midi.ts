// The desktop MIDI bridge over the native MIDI commands. Installed at
// start-up; it fills Web MIDI once the controller support arrives.
export function installDesktopMidi(): void {}
