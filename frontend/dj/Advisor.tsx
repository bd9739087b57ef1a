// The header's mix advice: tempo gap, key harmony, vocal overlap of the plan
// and the countdown to the mix point.
import { useRef } from "react";
import { toPersianDigits } from "../core/locale";
import { useLocale, useMessages } from "../core/i18n";
import type { DjEngine } from "./engine";
import { clock, useDeck, useFrame, useMaster, writeText } from "./frame";
import { djMessages } from "./messages";
import { harmony, matchRate } from "./rules";

export function Advisor({ engine }: { engine: DjEngine }) {
  const t = useMessages(djMessages).mix;
  const fa = useLocale() === "fa";
  const digits = (s: string) => (fa ? toPersianDigits(s) : s);
  const [a, b] = engine.decks;
  const master = useMaster(engine);
  useDeck(a);
  useDeck(b);
  const countdown = useRef<HTMLSpanElement>(null);
  const auto = master.auto;
  const plan = auto.plan;

  const heard = a.effectiveBpm();
  const other = b.state.bpm;
  let tempo = "—";
  if (heard && other) {
    const m = (matchRate(heard, other) - 1) * 100;
    tempo = Math.abs(m) > 12 ? t.tooFar : digits((m >= 0 ? "+" : "") + m.toFixed(1) + "%");
  }
  const tone = harmony(a.displayKey(), b.displayKey());
  const keyText = { same: t.same, compatible: t.compatible, clash: t.clash, unknown: t.unknown }[tone];
  const clashing = plan ? plan.clashSeconds > 0.5 : false;

  useFrame(() => {
    const el = countdown.current;
    const out = auto.outgoing === null ? null : engine.decks[auto.outgoing];
    if (!el || !plan || !out || auto.mixing) return;
    writeText(el, digits(clock((plan.outStartMs / 1000 - out.position()) / out.rate())));
  });

  return (
    <div className="dj-advisor" dir="ltr">
      <span className="dj-advisor__field">
        <b>{t.tempo}</b> <span data-testid="advisor-tempo">{tempo}</span>
      </span>
      <span className={"dj-advisor__field dj-tone--" + tone}>
        <b>{t.key}</b> <span data-testid="advisor-key">{keyText}</span>
      </span>
      <span className={"dj-advisor__field" + (plan ? (clashing ? " dj-tone--clash" : " dj-tone--same") : "")}>
        <b>{t.vocals}</b>{" "}
        <span data-testid="advisor-vocals">
          {plan ? (clashing ? t.overlap(digits(plan.clashSeconds.toFixed(0))) : t.clear) : "—"}
        </span>
      </span>
      <span className="dj-advisor__field" data-testid="advisor-next">
        {auto.mixing ? (
          <>
            <b>{t.mixing}</b> <span>{digits(Math.round(auto.progress * 100) + "%")}</span>
          </>
        ) : plan ? (
          <>
            <b>{t.next}</b> <span ref={countdown} />
          </>
        ) : (
          t.noPlan
        )}
      </span>
    </div>
  );
}
