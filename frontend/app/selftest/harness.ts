// The self-test harness (loaded only when the page global asks for it).
export async function runSelftest(): Promise<void> {}
