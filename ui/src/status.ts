import { get, Status } from './api';
import { errorText } from './dom';

type Listener = (s: Status | undefined, error: string | undefined) => void;

const POLL_MS = 5000;
let latest: Status | undefined;
let lastError: string | undefined;
const listeners = new Set<Listener>();
let timer: number | undefined;

export function currentStatus(): Status | undefined {
  return latest;
}

export function subscribe(fn: Listener): () => void {
  listeners.add(fn);
  if (latest || lastError) fn(latest, lastError);
  return () => listeners.delete(fn);
}

function emit(): void {
  listeners.forEach((fn) => fn(latest, lastError));
}

// Changes answered by the server (switch, pairing) are applied at once
// rather than waiting for the next poll.
export function patchStatus(part: Partial<Status>): void {
  if (!latest) return;
  latest = { ...latest, ...part };
  emit();
}

export async function refreshStatus(): Promise<void> {
  try {
    latest = await get<Status>('status');
    lastError = undefined;
  } catch (e) {
    lastError = errorText(e);
  }
  emit();
}

async function tick(): Promise<void> {
  if (!document.hidden) await refreshStatus();
  timer = window.setTimeout(tick, POLL_MS);
}

export function startPolling(): void {
  if (timer === undefined) void tick();
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) void refreshStatus();
  });
}
