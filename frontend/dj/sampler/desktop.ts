// The console's sample bank in the desktop application: the bank on the
// native sampler's context, with one send per deck channel.
import { isDesktop } from "../../core/bridge";
import { SilentSampleBank, type SampleBank } from "../samples";
import { WebSampleBank } from "./bank";
import { samplerContext, samplerOutput, wrapSamplePads } from "./bridge";

export function desktopSampleBank(): SampleBank {
  if (!isDesktop()) return new SilentSampleBank();
  const context = samplerContext();
  const bank = new WebSampleBank(context, samplerOutput(null));
  bank.send(0, samplerOutput(0));
  bank.send(1, samplerOutput(1));
  wrapSamplePads(bank, context);
  return bank;
}
