// The controller section of the settings dialog.
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LocaleProvider } from "../../core/i18n";
import { DjController } from "./controller";
import { ControllerSettings } from "./ControllerSettings";
import { fakeAccess, fakeInput, fakeNavigator, fakeOutput, makeConsole } from "./testing/fixture";

beforeEach(() => localStorage.clear());
afterEach(cleanup);

function show(inputs = [fakeInput("DDJ-400#1", "DDJ-400")], supported = true) {
  const c = makeConsole();
  const nav = supported ? fakeNavigator(fakeAccess(inputs, [fakeOutput("DDJ-400#1", "DDJ-400")])) : {};
  const controller = new DjController(c.host, nav);
  render(
    <LocaleProvider locale="en">
      <ControllerSettings controller={controller} />
    </LocaleProvider>,
  );
  return { controller, inputs };
}

const rowOf = (key: string) => document.querySelector<HTMLTableRowElement>(`tr[data-action="${key}"]`)!;

describe("controller settings", () => {
  it("without Web MIDI offers only the keyboard map", () => {
    show([], false);
    screen.getByText(/This browser has no Web MIDI/);
    expect(screen.queryByText("Connect a controller")).toBeNull();
    const sync = rowOf("sync:0");
    expect(
      within(sync)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Learn"]);
    expect(within(rowOf("tempo:0")).queryAllByRole("button")).toEqual([]);
    expect(
      within(rowOf("play:0"))
        .getAllByText(/^(Q|—|90 0B)$/)
        .map((e) => e.textContent),
    ).toEqual(["—", "Q"]);
  });

  it("connects, shows the device with its preset and learns Sync of deck A", async () => {
    const { inputs } = show();
    screen.getByText("Traktor S-series and other HID-only hardware do not appear in Web MIDI.");
    await act(async () => fireEvent.click(screen.getByText("Connect a controller")));
    const [device, map] = screen.getAllByRole("combobox") as HTMLSelectElement[];
    expect(device.value).toBe("DDJ-400#1");
    expect(map.value).toBe("ddj-400");
    expect(within(map).getAllByRole("option")).toHaveLength(43);
    within(map).getByText("Numark MixTrack Pro *");
    expect(within(rowOf("play:0")).getByText("90 0B")).toBeTruthy();
    const sync = rowOf("sync:0");
    fireEvent.click(within(sync).getAllByText("Learn")[0]);
    within(sync).getByText("Move a control");
    act(() => inputs[0].fire(176, 16, 127));
    within(sync).getByText("B0 10");
    fireEvent.click(within(sync).getByLabelText("Clear Sync"));
    expect(within(sync).queryByText("B0 10")).toBeNull();
    expect(within(sync).getAllByText("—")).toHaveLength(2);
  });

  // Faders, knobs and encoders learn from the table like buttons; only the key columns stay empty.
  it.each([
    ["tempo:0", "Tempo", [177, 9, 90], "B1 09", { s: 177, n: 9 }],
    ["crossfader", "Crossfader", [176, 70, 1], "B0 46", { s: 176, n: 70 }],
    ["jogTurn:1", "Jog platter", [177, 33, 65], "B1 21", { s: 177, n: 33, r: "center" }],
    ["browse", "Browse", [182, 100, 127], "B6 64", { s: 182, n: 100, r: "twos" }],
  ])("learns %s (%s) from its row", async (key, label, message, shown, binding) => {
    const { inputs } = show();
    await act(async () => fireEvent.click(screen.getByText("Connect a controller")));
    const row = rowOf(key);
    expect(row.cells[0].textContent).toBe(label);
    expect(within(row.cells[2]).getByText("Learn")).toBeTruthy();
    expect(row.cells[3].textContent).toBe("");
    expect(row.cells[4].childElementCount).toBe(0);
    fireEvent.click(within(row.cells[2]).getByText("Learn"));
    within(row).getByText("Move a control");
    act(() => inputs[0].fire(message[0], message[1], 0));
    within(row).getByText("Move a control");
    act(() => inputs[0].fire(...message));
    expect(row.cells[1].textContent).toBe(shown);
    expect(within(row.cells[2]).getByText("Learn")).toBeTruthy();
    const stored = JSON.parse(localStorage.getItem("morvink:dj-control:v1")!);
    expect(stored.overrides["ddj-400"][key]).toEqual(binding);
    fireEvent.click(within(row).getByLabelText("Clear " + label));
    expect(row.cells[1].textContent).toBe("—");
    expect(within(row.cells[2]).queryByLabelText("Clear " + label)).toBeNull();
  });

  it("shows the empty device choice when nothing is plugged in", async () => {
    show([]);
    await act(async () => fireEvent.click(screen.getByText("Connect a controller")));
    screen.getByRole("option", { name: "No controller found. Plug one in; it appears by itself." });
  });

  it("learns and clears a key", () => {
    const { controller } = show([], false);
    const cue = rowOf("cue:1");
    fireEvent.click(within(cue).getByText("Learn"));
    within(cue).getByText("Press a key");
    act(() => void controller.handleKey({ key: " ", code: "Space", shiftKey: false, repeat: false }));
    within(cue).getByText("SPACE");
    fireEvent.click(within(cue).getByLabelText("Clear Cue"));
    expect(within(cue).getAllByText("—")).toHaveLength(2);
  });

  it("exports the mapping as a download named after the preset", () => {
    const { controller } = show([], false);
    const created = vi.fn((_b: Blob) => "blob:x");
    URL.createObjectURL = created as unknown as typeof URL.createObjectURL;
    URL.revokeObjectURL = () => {};
    let name = "";
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      name = this.download;
    });
    fireEvent.click(screen.getByText("Export mapping"));
    expect(name).toBe("morvink-dj-generic.json");
    expect(created.mock.calls[0][0].type).toBe("application/json");
    click.mockRestore();
    expect(controller.state.presetId).toBe("generic");
  });

  it.each([
    ["hello", "This is not a mapping file."],
    [JSON.stringify({ app: "morvink-dj-mapping", version: 1, presetId: "ddj-400", map: {} }), "Mapping imported."],
  ])("imports %s", async (text, answer) => {
    show([], false);
    const chooser = screen.getByTestId("mapping-file") as HTMLInputElement;
    expect(chooser.accept).toBe("application/json,.json");
    await act(async () => fireEvent.change(chooser, { target: { files: [new File([text], "m.json")] } }));
    await screen.findByText(answer);
  });

  it("resets MIDI and keyboard maps", () => {
    const { controller } = show([], false);
    controller.clearKey("play:0");
    fireEvent.click(screen.getByText("Reset to default: Keyboard"));
    expect(controller.state.keyboard.q).toBe("play:0");
    screen.getByText("Reset to default: MIDI");
  });
});
