// Module-level stores: one value per module, replaced (never mutated) on
// every change, read by components through `useSyncExternalStore`. A store's
// start function (its first fetch and its event listeners) runs once, on the
// first subscription or the first explicit `start`.
import { useSyncExternalStore } from "react";

export interface Store<T> {
  get(): T;
  set(value: T): void;
  subscribe(listener: () => void): () => void;
  /** Runs the start function once; later calls do nothing. */
  start(): void;
  /** Subscribes the calling component; re-renders on every new value. */
  use(): T;
}

export function createStore<T>(initial: T, begin: (store: Store<T>) => void = () => {}): Store<T> {
  let value = initial;
  let started = false;
  const listeners = new Set<() => void>();
  const store: Store<T> = {
    get: () => value,
    set(next) {
      if (Object.is(next, value)) return;
      value = next;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      store.start();
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start() {
      if (started) return;
      started = true;
      begin(store);
    },
    use: () => useSyncExternalStore(store.subscribe, store.get),
  };
  return store;
}

/**
 * A model that keeps its state in its own fields (a DJ deck, the DJ engine,
 * a sample bank) and says when it changed: `emit` moves a store of the
 * change count, so subscribers are told synchronously, in the order they
 * came, as every store tells them.
 */
export class Changes {
  private readonly count = createStore(0);

  readonly subscribe = (listener: () => void): (() => void) => this.count.subscribe(listener);

  emit(): void {
    this.count.set(this.count.get() + 1);
  }
}
