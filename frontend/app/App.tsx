import { isDesktop } from "./bridge";

export function App() {
  return (
    <main className="app-shell" data-desktop={isDesktop() ? "1" : "0"}>
      <header className="window-chrome" data-morvink-drag-region="">
        Morvink
      </header>
    </main>
  );
}
