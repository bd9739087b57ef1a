// The DJ console: the page with its sign-in check, the engine's lifetime, and
// the surface with its header, three resizable sections (sections.tsx),
// bottom bar, settings dialog, keyboard forwarding and drops.
import { useEffect, useRef, useState } from "react";
import { Cookies } from "../core/cookies";
import { useLocale, useMessages } from "../core/i18n";
import { useAuth } from "../core/session/AuthProvider";
import type { DjController } from "./controller/controller";
import { forwardKeys } from "./controller/keys";
import type { DjDeck } from "./deck";
import { DRAG_TYPE } from "../core/drag";
import { DjEngine } from "./engine";
import { clock, resetFrames, setFramesBusy, useDeck, useFrame, useInputClock, useMaster } from "./frame";
import { djMarks, djMessages } from "./messages";
import { Advisor } from "./Advisor";
import { Section, Splitter, useMedia, useSections } from "./sections";
import { SettingsPanel } from "./SettingsPanel";
import { loadDjSettings, saveDjSettings, type DjSettings } from "./settings";
import { desktopSampleBank } from "./sampler/desktop";
import { consoleSlots } from "./slots";
import { takeDjSeed, type DjTrack } from "./tracks";
import "./dj.css";

/** The console's own view hooks for the controller mapping. */
export const view: { toggleLibrary: (() => void) | null } = { toggleLibrary: null };

export type PhoneView = "a" | "b" | "mixer" | "library";

export function DjPage() {
  const { isLoading, isAuthenticated } = useAuth();
  const t = useMessages(djMessages);
  if (isLoading) return <div className="dj" dir="ltr" />;
  if (!isAuthenticated)
    return (
      <div className="dj dj--signed-out" dir="ltr">
        <p>{t.signIn}</p>
        <a href="/auth">{t.signInAction}</a>
      </div>
    );
  return <DjConsole token={Cookies.get("token") ?? null} />;
}

export function DjConsole({ token }: { token: string | null }) {
  const locale = useLocale();
  const [engine, setEngine] = useState<DjEngine | null>(null);
  useEffect(() => {
    const e = new DjEngine(loadDjSettings(), desktopSampleBank());
    setEngine(e);
    const seed = takeDjSeed(locale);
    if (seed) void e.decks[0].load(seed);
    return () => {
      e.dispose();
      setEngine(null);
    };
    // One engine per mount; the language changes only with a page load.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="dj" dir="ltr">
      {engine && <Surface engine={engine} token={token} />}
    </div>
  );
}

function readDrop(event: React.DragEvent): DjTrack | null {
  const data = event.dataTransfer?.getData(DRAG_TYPE);
  if (!data) return null;
  try {
    return JSON.parse(data) as DjTrack;
  } catch {
    return null;
  }
}

/** Stand-in deck panel until the deck panels arrive. */
function DeckStandIn({
  engine,
  deck,
  onDrop,
}: {
  engine: DjEngine;
  deck: DjDeck;
  onDrop: (e: React.DragEvent) => void;
}) {
  const { DeckLead, DeckModes } = consoleSlots;
  const t = useMessages(djMessages);
  const s = useDeck(deck);
  const time = useRef<HTMLSpanElement>(null);
  const readout = () => clock(deck.position()) + " / " + clock(s.duration);
  useFrame(() => {
    if (time.current) time.current.textContent = readout();
  });
  const letter = deck.index === 0 ? "A" : "B";
  const bpm = deck.displayBpm();
  return (
    <div
      className="dj-deck"
      data-deck={letter.toLowerCase()}
      data-status={s.status}
      onDragOver={(e) => e.preventDefault()}
      onDrop={onDrop}
    >
      <div className="dj-deck__letter">{letter}</div>
      <div className="dj-deck__title">
        {s.status === "empty"
          ? t.deck.empty
          : s.status === "loading"
            ? t.deck.loading
            : s.status === "error"
              ? t.deck.failed
              : (s.track?.name ?? "")}
      </div>
      <div className="dj-deck__artist">{s.status === "ready" ? s.track?.artist : ""}</div>
      <div className="dj-deck__facts">
        <span ref={time} key={s.status + s.duration}>
          {readout()}
        </span>
        <span>{bpm ? djMarks.bpm(bpm.toFixed(1)) : djMarks.noBpm}</span>
        <span>{deck.displayKey() ?? "—"}</span>
      </div>
      <div className="dj-deck__buttons">
        {DeckLead && <DeckLead engine={engine} deck={deck} />}
        <button type="button" className="dj-button" onClick={() => deck.cuePress()}>
          {djMarks.cue}
        </button>
        <button type="button" className="dj-button" aria-pressed={s.playing} onClick={() => deck.toggle()}>
          {s.playing ? "❚❚" : "▶"}
        </button>
      </div>
      {DeckModes && <DeckModes engine={engine} deck={deck} />}
    </div>
  );
}

function FaderStandIn({ engine }: { engine: DjEngine }) {
  const m = useMaster(engine);
  return (
    <input
      className="dj-crossfader"
      type="range"
      min={-1}
      max={1}
      step={0.01}
      value={m.crossfader}
      aria-label={djMarks.crossfader}
      onChange={(e) => engine.setCrossfader(Number(e.target.value))}
    />
  );
}

export function Surface({
  engine,
  token,
  preview = false,
}: {
  engine: DjEngine;
  token: string | null;
  preview?: boolean;
}) {
  const t = useMessages(djMessages);
  const api = useSections();
  const settings = useMaster(engine).settings;
  const [open, setOpen] = useState(false);
  const [phoneView, setPhoneView] = useState<PhoneView>("a");
  const list = useRef<DjTrack[]>([]);
  const played = useRef(new Set<string>());
  const [controller, setController] = useState<DjController | null>(null);
  const isPreview = useRef(preview);
  isPreview.current = preview;
  useInputClock();

  useEffect(() => {
    engine.nextTrack = () => {
      const ids = engine.decks.map((d) => d.state.track?.id).filter((id): id is string => !!id);
      const queued = consoleSlots.takeNext?.(ids) ?? null;
      if (queued) return queued;
      for (const id of ids) played.current.add(id);
      return list.current.find((track) => !played.current.has(track.id)) ?? null;
    };
    setFramesBusy(
      () => engine.state.auto.mixing || engine.decks.some((d) => d.state.playing || d.state.status === "loading"),
    );
    const c = consoleSlots.createController?.(engine) ?? null;
    setController(c);
    const unforward = c ? forwardKeys(c, () => isPreview.current) : () => {};
    return () => {
      unforward();
      c?.dispose();
      setController(null);
      engine.nextTrack = null;
      resetFrames();
    };
  }, [engine]);

  useEffect(() => {
    view.toggleLibrary = () => {
      if (api.phone) setPhoneView((v) => (v === "library" ? "a" : "library"));
      else api.full(2);
    };
    return () => {
      view.toggleLibrary = null;
    };
  }, [api]);

  const dropOn = (deck: DjDeck) => (event: React.DragEvent) => {
    const track = readDrop(event);
    if (!track) return;
    event.preventDefault();
    void deck.load(track);
  };
  const change = (next: DjSettings) => {
    engine.applySettings(next);
    saveDjSettings(next);
  };
  const onLoad = (index: number, track: DjTrack) => {
    void engine.decks[index].load(track);
    setPhoneView(index === 0 ? "a" : "b");
  };

  const { Timeline, Deck, Mixer, MasterKnobs, MixControls, Browser, DeckLead, DeckModes } = consoleSlots;
  const knobs = MasterKnobs ? <MasterKnobs engine={engine} /> : null;
  const deckPanel = (deck: DjDeck) =>
    Deck ? (
      <Deck engine={engine} deck={deck} onDrop={dropOn(deck)} lead={DeckLead} modes={DeckModes} />
    ) : (
      <DeckStandIn engine={engine} deck={deck} onDrop={dropOn(deck)} />
    );
  const landscape = useMedia("(orientation: landscape)");
  const phoneButtons: [PhoneView, string][] = [
    ["a", landscape ? "A · B" : "A"],
    ["b", "B"],
    ["mixer", t.set.mixer],
    ["library", t.browser.search],
  ];
  return (
    <div className="dj-surface" data-phone={api.phone || undefined}>
      <header className="dj__top">
        <a className="dj__back" href="/home">
          ← <span>{t.back}</span>
        </a>
        <Advisor engine={engine} />
        <div className="dj__knobs">{knobs}</div>
        <button type="button" className="dj-button" onClick={() => setOpen(true)}>
          {t.settings}
        </button>
      </header>
      <div className="dj-sections" ref={api.container} data-view={phoneView}>
        <Section api={api} index={0} name="timeline" title={t.layout.timeline}>
          <div className="dj-drop" onDragOver={(e) => e.preventDefault()} onDrop={dropOn(engine.decks[0])}>
            {Timeline ? <Timeline engine={engine} /> : <div className="dj-empty">{t.layout.timeline}</div>}
          </div>
        </Section>
        <Splitter api={api} handle={0} label={t.layout.resize} />
        <Section api={api} index={1} name="decks" title={t.layout.decks}>
          <div className="dj-decks">
            {deckPanel(engine.decks[0])}
            <div className="dj-mixer">
              {Mixer ? (
                <Mixer engine={engine}>{knobs && <div className="dj-mixer__master">{knobs}</div>}</Mixer>
              ) : (
                (knobs ?? <div className="dj-empty">{t.set.mixer}</div>)
              )}
            </div>
            {deckPanel(engine.decks[1])}
          </div>
        </Section>
        <Splitter api={api} handle={1} label={t.layout.resize} />
        <Section api={api} index={2} name="library" title={t.layout.library}>
          {Browser ? (
            <Browser
              engine={engine}
              control={controller}
              token={token}
              onLoad={onLoad}
              onListChange={(tracks) => (list.current = tracks)}
            />
          ) : (
            <div className="dj-empty">{t.layout.library}</div>
          )}
        </Section>
      </div>
      <footer className="dj-bottom">
        {MixControls ? <MixControls engine={engine} /> : <FaderStandIn engine={engine} />}
        <nav className="dj-phone-nav">
          {phoneButtons.map(([v, label]) => (
            <button
              key={v}
              type="button"
              aria-current={phoneView === v ? "page" : undefined}
              onClick={() => setPhoneView(v)}
            >
              {label}
            </button>
          ))}
        </nav>
      </footer>
      {open && (
        <SettingsPanel
          control={engine}
          controller={controller}
          value={settings}
          onChange={change}
          onClose={() => setOpen(false)}
        />
      )}
    </div>
  );
}
