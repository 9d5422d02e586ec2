// Gives the loopback-only network namespace a link that Chromium's WebRTC accepts.
//
// Chromium gathers no ICE candidate when the namespace has only `lo`, even with
// --allow-loopback-in-peer-connection: it wants a non-loopback interface address and a default
// route. So the namespace gets one virtual link of its own with an address from TEST-NET-1
// (192.0.2.0/24, reserved for documentation and never routed) and the default route on it.
// A port-less bridge (or a dummy link where the kernel has that driver) has no other end:
// nothing sent to it can reach another namespace, let alone the machine's real network, and
// traffic between two local addresses never touches it anyway (the kernel delivers it through
// lo). Nothing is changed unless the namespace holds nothing but `lo`, so a run on the host's
// own network is refused instead of altering it.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

export const kLinkName = 'velmor-e2e0';
export const kLinkAddress = '192.0.2.1';

function ip(...args) {
  return execFileSync('ip', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

function links() {
  return JSON.parse(ip('-j', 'link', 'show'));
}

function tryIp(...args) {
  try {
    ip(...args);
    return true;
  } catch {
    return false;
  }
}

/**
 * Returns { ok: true, created } when the namespace is ready, or { skip: reason } when this is not
 * a loopback-only namespace that we may change.
 */
export function prepareNamespace() {
  if (process.getuid && process.getuid() !== 0) {
    return { skip: 'needs root inside its own network namespace (run: unshare --net ...)' };
  }
  let names;
  try {
    names = links().map((l) => l.ifname);
  } catch (err) {
    return { skip: `cannot list network links: ${err.message}` };
  }
  const ours = names.length === 2 && names.includes('lo') && names.includes(kLinkName);
  const bare = names.length === 1 && names[0] === 'lo';
  if (!bare && !ours) {
    return {
      skip: `not in a loopback-only network namespace (links: ${names.join(', ')}); ` +
        `run it as ctest does: unshare --net bash -c 'ip link set lo up; ctest ...'`,
    };
  }
  ip('link', 'set', 'lo', 'up');
  if (ours) return { ok: true, created: false };

  if (!tryIp('link', 'add', kLinkName, 'type', 'dummy')) ip('link', 'add', kLinkName, 'type', 'bridge');
  // No IPv6 and no multicast on the link: the kernel has nothing of its own to announce there.
  try {
    fs.writeFileSync(`/proc/sys/net/ipv6/conf/${kLinkName}/disable_ipv6`, '1');
  } catch {
    // A kernel without IPv6.
  }
  tryIp('link', 'set', kLinkName, 'multicast', 'off');
  ip('addr', 'add', `${kLinkAddress}/24`, 'dev', kLinkName);
  ip('link', 'set', kLinkName, 'up');
  ip('route', 'add', 'default', 'dev', kLinkName);
  return { ok: true, created: true };
}

/**
 * For a run that needs nothing but loopback: null when this is a loopback-only namespace (the link
 * above may be there, added by a run beside it), else why the run must not go on.
 */
export function loopbackOnlyProblem() {
  let names;
  try {
    names = links().map((l) => l.ifname);
  } catch (err) {
    return `cannot list network links: ${err.message}`;
  }
  if (names.every((n) => n === 'lo' || n === kLinkName) && names.includes('lo')) return null;
  return `not in a loopback-only network namespace (links: ${names.join(', ')}); ` +
    `run it as ctest does: unshare --net bash -c 'ip link set lo up; ctest ...'`;
}

/** Packets the link has sent: stays 0 while all traffic is between local addresses. */
export function linkTxPackets() {
  try {
    const j = JSON.parse(ip('-j', '-s', 'link', 'show', kLinkName));
    return j[0]?.stats64?.tx?.packets ?? null;
  } catch {
    return null;
  }
}

/** Removes the link again, so tests that run later in the same namespace see it as it was. */
export function restoreNamespace() {
  tryIp('link', 'del', kLinkName);
}
