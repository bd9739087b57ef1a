// The system-use readout in the DJ page's header.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { invoke } from "../../core/bridge";
import { systemStatsTexts } from "./chromeMessages";
import { gb } from "./menu";

export interface AppStats {
  cpu: number;
  memory: number;
  memory_total: number;
  disk: number;
}

export function SystemStats() {
  const [header, setHeader] = useState<Element | null>(null);
  const [stats, setStats] = useState<AppStats | null>(null);
  const [slot, setSlot] = useState<HTMLElement | null>(null);

  useEffect(() => {
    const look = () => setHeader((h) => (h && h.isConnected ? h : document.querySelector(".dj__top")));
    look();
    const t = setInterval(look, 1000);
    return () => clearInterval(t);
  }, []);

  useEffect(() => {
    if (!header) {
      setStats(null);
      return;
    }
    let live = true;
    const ask = () =>
      invoke<AppStats>("app_stats")
        .then((s) => {
          if (live && header.isConnected) setStats(s);
        })
        .catch(() => {});
    ask();
    const t = setInterval(ask, 2000);
    const el = document.createElement("div");
    el.className = "system-stats-slot";
    header.prepend(el);
    setSlot(el);
    return () => {
      live = false;
      clearInterval(t);
      el.remove();
      setSlot(null);
    };
  }, [header]);

  if (!slot || !stats) return null;
  const cpu = Math.round(stats.cpu);
  const share = stats.memory_total > 0 ? stats.memory / stats.memory_total : 0;
  return createPortal(
    <div className="system-stats" role="group" aria-label={systemStatsTexts.group} dir="ltr">
      <span className={cpu > 80 ? "system-stats__high" : ""} title={systemStatsTexts.cpuTitle}>
        {systemStatsTexts.cpu} {cpu}%
      </span>
      <span
        className={share > 0.9 ? "system-stats__high" : ""}
        title={systemStatsTexts.ramTitle(gb(stats.memory), gb(stats.memory_total))}
      >
        {systemStatsTexts.ram} {gb(stats.memory)}/{gb(stats.memory_total)}
      </span>
      <span title={systemStatsTexts.diskTitle}>
        {systemStatsTexts.disk} {gb(stats.disk)}
      </span>
    </div>,
    slot,
  );
}
