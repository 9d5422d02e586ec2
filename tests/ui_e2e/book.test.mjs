// The address book of a real headless program, driven in Debian's chromium: a group and a contact
// added through the page (the contact is a second running program), search, the contact's online
// dot, connecting from the contact (the other program's page shows the request; the contact is
// marked as used), export as JSON and as an encrypted archive to typed paths (the UI runs in a
// browser, where the shell has no file dialogs), and both files imported into the second program,
// which then shows the same groups and contacts.
//
// Run it as CTest does, inside a loopback-only network namespace:
//   unshare --net bash -c 'ip link set lo up; node --experimental-websocket tests/ui_e2e/book.test.mjs'
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { bridgeCall } from './lib/bridge.mjs';
import { UiBrowser, kChromium } from './lib/browser.mjs';
import { stopAll } from './lib/children.mjs';
import { loopbackOnlyProblem } from './lib/network.mjs';
import { Desktop, startServer } from './lib/programs.mjs';
import { step, waitFor } from './lib/steps.mjs';

const kSkipCode = 77; // CTest's SKIP_RETURN_CODE for this test
const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const binDir = process.env.VELMOR_BIN_DIR || path.join(repo, 'build/bin');
const outDir = process.env.VELMOR_UI_OUTPUT || path.join(repo, 'test-output/ui_book');

const kGroup = { name: 'Family', colour: '#ec4899' };
const kPeerLabel = 'Peer box';
const kPeerNotes = 'upstairs, by the printer';
// Nobody runs this device: its dot stays offline.
const kOffline = { id: '111222333', typed: '111-222-333', label: 'Old laptop' };
const kArchivePassword = 'correct horse battery';

const missing = ['velmor-server', 'velmor-desktop']
  .filter((bin) => !fs.existsSync(path.join(binDir, bin)))
  .map((bin) => `${bin} is not built in ${binDir}`);
if (!fs.existsSync(kChromium)) missing.push(`no chromium at ${kChromium} (scripts/bootstrap installs it)`);
if (missing.length) {
  console.error(`ui_book_test: ${missing.join('; ')}`);
  process.exit(1);
}
const netProblem = loopbackOnlyProblem();
if (netProblem) {
  console.log(`ui_book_test skipped: ${netProblem}`);
  process.exit(kSkipCode);
}

fs.rmSync(outDir, { recursive: true, force: true });
const logDir = path.join(outDir, 'logs');
fs.mkdirSync(logDir, { recursive: true });

const env = {};

/** The page's contact rows by stored device ID, in the order shown. */
async function shownContacts(ui) {
  return ui.page
    .locator('[data-testid^="book-contact-"][data-contact-id]')
    .evaluateAll((rows) => rows.map((r) => r.getAttribute('data-testid').slice('book-contact-'.length)));
}

async function waitShown(ui, ids, what) {
  const want = [...ids].sort();
  await waitFor(`${ui.name}'s book to list ${JSON.stringify(want)} (${what})`, async () => {
    const seen = (await shownContacts(ui)).sort();
    return JSON.stringify(seen) === JSON.stringify(want) ? seen : null;
  }, { timeoutMs: 15_000 });
}

async function openBook(ui) {
  await ui.testId('book-open').click();
  await ui.testId('book-page').waitFor({ state: 'visible', timeout: 10_000 });
}

async function chooseFromMenu(ui, item) {
  await ui.testId('book-menu').click();
  await ui.testId(item).click();
}

/** What a program's book holds, as comparable records, asked through its own bridge. */
async function bookOf(desktop) {
  const groups = await bridgeCall(desktop.bridgeUrl, 'ListGroups');
  const contacts = await bridgeCall(desktop.bridgeUrl, 'ListContacts', '');
  const groupName = new Map(groups.map((g) => [g.id, g.name]));
  return {
    groups: groups.map((g) => ({ name: g.name, color: g.color })).sort((a, b) => a.name.localeCompare(b.name)),
    contacts: contacts
      .map((c) => ({ deviceId: c.deviceId, label: c.label, notes: c.notes, group: groupName.get(c.groupId) ?? null }))
      .sort((a, b) => a.deviceId.localeCompare(b.deviceId)),
  };
}

/** Runs the import dialog from the path form to its counts; returns the result line. */
async function importFile(ui, { encrypted, file, password, strategy = 'skip' }) {
  await chooseFromMenu(ui, encrypted ? 'book-import-encrypted' : 'book-import-json');
  const dialog = ui.testId('book-import-dialog');
  await dialog.locator('[data-stage="path"]').waitFor({ state: 'visible', timeout: 10_000 });
  await ui.testId('book-import-path').fill(file);
  await ui.testId('book-import-open').click();
  if (encrypted) {
    await dialog.locator('[data-stage="file_selected"]').waitFor({ state: 'visible', timeout: 10_000 });
    await ui.testId('book-import-password').fill(password);
    await ui.testId('book-import-password').press('Enter');
  }
  await dialog.locator('[data-stage="ready"]').waitFor({ state: 'visible', timeout: 30_000 });
  assert.equal(await ui.testId('book-import-preview').textContent(), '1 groups, 2 contacts');
  await ui.testId(`book-import-strategy-${strategy}`).check();
  await ui.testId('book-import-run').click();
  const result = ui.testId('book-import-result');
  await result.waitFor({ state: 'visible', timeout: 30_000 });
  assert.equal(await ui.testId('book-import-run').count(), 0, 'after the import only the close button is left');
  return result.textContent();
}

describe('address book page end to end', { concurrency: false }, () => {
  before(async () => {
    env.workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-ui-book-'));
    const server = await startServer({ binDir, workDir: env.workDir, logDir });
    step(`velmor-server at ${server.url}; logs in ${logDir}`);
    const common = { binDir, workDir: env.workDir, logDir, serverUrl: server.url };
    env.owner = new Desktop({ ...common, name: 'owner' });
    env.peer = new Desktop({ ...common, name: 'peer' });
    await env.owner.waitBridge();
    await env.peer.waitBridge();
    env.jsonFile = path.join(env.workDir, 'exports', 'book.json');
    env.archiveFile = path.join(env.workDir, 'exports', 'book.rabkp');
    fs.mkdirSync(path.dirname(env.jsonFile));
  });

  after(async () => {
    await env.a?.close();
    await env.b?.close();
    await stopAll();
    if (env.workDir) fs.rmSync(env.workDir, { recursive: true, force: true });
  });

  it('adds a group and a contact, searches, shows the contact online and connects from it', async () => {
    env.a = await UiBrowser.open('owner', env.owner.pageUrl);
    env.b = await UiBrowser.open('peer', env.peer.pageUrl);
    const { a, b } = env;
    env.ownerId = await a.waitHomeReady();
    env.peerId = await b.waitHomeReady();
    const peerId = env.peerId;
    step(`owner ${env.ownerId}, peer ${peerId}`);

    await openBook(a);
    await a.testId('book-empty').waitFor({ state: 'visible' });
    assert.equal(await a.testId('book-title').textContent(), 'Address Book');

    // A group, saved with Enter, in the third colour.
    await a.testId('book-add-group').click();
    assert.equal(await a.testId('book-group-form-save').isDisabled(), true, 'a blank name cannot be saved');
    await a.testId('book-group-form-name').fill(`  ${kGroup.name} `);
    await a.testId(`book-group-form-colour-${kGroup.colour.slice(1)}`).click();
    await a.testId('book-group-form-name').press('Enter');
    await a.testId('book-group-form').waitFor({ state: 'detached' });
    const group = a.testId(`book-group-${kGroup.name}`);
    await group.waitFor({ state: 'visible' });
    assert.equal(await group.getAttribute('data-colour'), kGroup.colour);
    step(`group "${kGroup.name}" added`);

    // The peer as a contact of the selected group; its ID typed with spaces between the groups.
    await group.click();
    await a.testId('book-add-contact').click();
    assert.equal(
      await a.testId('book-contact-form-group').inputValue(),
      await group.getAttribute('data-group-id'),
      'a new contact starts in the selected group',
    );
    await a.testId('book-contact-form-device-id').fill('1234 5678');
    await a.testId('book-contact-form-label').fill(` ${kPeerLabel} `);
    await a.testId('book-contact-form-notes').fill(kPeerNotes);
    await a.testId('book-contact-form-save').click();
    assert.equal(await a.testId('book-contact-form').isVisible(), true, 'eight digits are not saved');
    await a.testId('book-contact-form-device-id').fill(peerId.replace(/(\d{3})(\d{3})/, '$1 $2 '));
    await a.testId('book-contact-form-save').click();
    await a.testId('book-contact-form').waitFor({ state: 'detached' });
    await waitShown(a, [peerId], 'the peer in its group');
    const row = a.testId(`book-contact-${peerId}`);
    assert.equal(await row.locator('.book-contact-label').textContent(), kPeerLabel);
    const dashed = `${peerId.slice(0, 3)}-${peerId.slice(3, 6)}-${peerId.slice(6)}`;
    assert.equal(await row.locator('.book-contact-id').textContent(), dashed);
    step('the peer is a contact of the group, stored as its nine digits');

    // A second contact outside the group, for nobody.
    await a.testId('book-group-all').click();
    await a.testId('book-add-contact').click();
    assert.equal(await a.testId('book-contact-form-group').inputValue(), '', '"All contacts" starts in no group');
    await a.testId('book-contact-form-device-id').fill(kOffline.typed);
    await a.testId('book-contact-form-label').fill(kOffline.label);
    await a.testId('book-contact-form-save').click();
    await waitShown(a, [peerId, kOffline.id], 'all contacts');
    assert.equal(await a.testId('book-title').textContent(), 'Address Book · 2');

    // Search, also over the group filter.
    await a.testId('book-search').fill('peer');
    await waitShown(a, [peerId], 'searching "peer"');
    await a.testId('book-search').fill('no such contact');
    await a.testId('book-empty').waitFor({ state: 'visible' });
    await group.click();
    await a.testId('book-search').fill('laptop');
    await waitShown(a, [kOffline.id], 'searching "laptop" with the group selected');
    await a.testId('book-search').fill('');
    await waitShown(a, [peerId], 'the group again once the search is cleared');
    await a.testId('book-group-all').click();
    await waitShown(a, [peerId, kOffline.id], 'all contacts');
    step('search finds by label and replaces the group filter');

    // The online dots, as the server sees the two devices.
    await waitFor("the peer's dot to show online", async () =>
      (await a.testId(`book-online-${peerId}`).getAttribute('data-online')) === 'true',
    { timeoutMs: 20_000 });
    assert.equal(await a.testId(`book-online-${peerId}`).getAttribute('title'), 'Online');
    assert.equal(await a.testId(`book-online-${kOffline.id}`).getAttribute('data-online'), 'false');
    assert.equal(await a.testId(`book-online-${kOffline.id}`).getAttribute('title'), 'Offline');
    step('the peer is online, the other contact offline');

    // A context menu closes on a press outside it.
    await a.testId(`book-contact-${kOffline.id}`).click({ button: 'right' });
    await a.testId('book-context-menu').waitFor({ state: 'visible' });
    await a.testId('book-title').click();
    await a.testId('book-context-menu').waitFor({ state: 'detached' });
    await a.screenshot(path.join(outDir, 'book-owner.png'));

    // Connecting from the contact: the peer is asked, and says no.
    await a.testId(`book-connect-${peerId}`).click();
    await a.waitScreen('connecting');
    assert.equal(await a.testId('book-page').count(), 0, 'connecting closes the book');
    await b.testId('incoming-dialog').waitFor({ state: 'visible', timeout: 30_000 });
    const asked = (await b.state()).incoming;
    assert.equal(asked.fromDeviceID.replace(/\D/g, ''), env.ownerId);
    assert.equal(asked.mode, 'confirm');
    step(`the peer's page shows the request from ${asked.fromDeviceID}`);
    await b.testId('incoming-reject').click();
    await a.waitScreen('home');
    assert.match(await a.testId('connect-error').textContent(), /^Remote device rejected the request/);

    const contacts = await bridgeCall(env.owner.bridgeUrl, 'ListContacts', '');
    const touched = Object.fromEntries(contacts.map((c) => [c.deviceId, c.lastConnected]));
    assert.ok(touched[peerId] > 0, `the contact connected from is marked as used: ${JSON.stringify(touched)}`);
    assert.equal(touched[kOffline.id], null, 'the other contact is not');
    step('the contact connected from has a last-connected time');
  });

  it('exports as JSON and encrypted, and the peer imports both with the same groups and contacts', async () => {
    const { a, b } = env;
    const expected = await bookOf(env.owner);
    assert.equal(expected.contacts.length, 2);

    await openBook(a);
    await chooseFromMenu(a, 'book-export-json');
    await a.testId('book-export-json-path').fill(env.jsonFile);
    await a.testId('book-export-json-run').click();
    const notice = a.testId('book-notice');
    await notice.waitFor({ state: 'visible', timeout: 20_000 });
    assert.equal(await notice.textContent(), `Saved to ${env.jsonFile}`);
    const text = fs.readFileSync(env.jsonFile, 'utf8');
    assert.ok(JSON.parse(text) && text.includes(env.peerId) && text.includes(kGroup.name), 'the JSON holds the book');
    await notice.click();
    await notice.waitFor({ state: 'detached' });
    step(`exported as JSON to ${env.jsonFile}`);

    await chooseFromMenu(a, 'book-export-encrypted');
    await a.testId('book-export-password').fill(kArchivePassword);
    await a.testId('book-export-confirm').fill(`${kArchivePassword}!`);
    await a.testId('book-export-path').fill(env.archiveFile);
    await a.testId('book-export-run').click();
    assert.equal(await a.testId('book-export-error').textContent(), 'Passwords do not match');
    assert.equal(fs.existsSync(env.archiveFile), false, 'a mismatch writes nothing');
    await a.testId('book-export-confirm').fill(kArchivePassword);
    await a.testId('book-export-confirm').press('Enter');
    await notice.waitFor({ state: 'visible', timeout: 60_000 });
    assert.equal(await notice.textContent(), `Saved to ${env.archiveFile}`);
    assert.equal(await a.testId('book-export-encrypted-form').count(), 0);
    assert.equal(fs.readFileSync(env.archiveFile).subarray(0, 2).toString('latin1'), 'PK', 'the archive is a ZIP');
    step(`exported encrypted to ${env.archiveFile}`);

    // Into the peer's empty book: the JSON first.
    await openBook(b);
    await b.testId('book-empty').waitFor({ state: 'visible' });
    assert.equal(await importFile(b, { encrypted: false, file: env.jsonFile }), 'Added 2, updated 0, skipped 0');
    await b.screenshot(path.join(outDir, 'book-import-json-peer.png'));
    await b.testId('book-import-close').click();
    await waitShown(b, [env.peerId, kOffline.id], 'after the JSON import');
    await b.testId(`book-group-${kGroup.name}`).waitFor({ state: 'visible' });
    assert.deepEqual(await bookOf(env.peer), expected);
    step('the JSON import gives the peer the same groups and contacts');

    // Everything deleted on the page, then the archive: a wrong password first.
    await b.testId(`book-delete-${kOffline.id}`).click();
    await waitShown(b, [env.peerId], 'one contact deleted');
    await b.testId(`book-group-${kGroup.name}`).click();
    await b.testId(`book-group-${kGroup.name}`).click({ button: 'right' });
    await b.testId('book-context-delete').click();
    await b.testId(`book-group-${kGroup.name}`).waitFor({ state: 'detached' });
    assert.equal(
      await b.testId('book-group-all').getAttribute('class').then((c) => c.includes('book-group-selected')),
      true,
      'deleting the selected group shows all contacts',
    );
    await b.testId(`book-contact-${env.peerId}`).click({ button: 'right' });
    await b.testId('book-context-delete').click();
    await b.testId('book-empty').waitFor({ state: 'visible' });
    assert.deepEqual(await bookOf(env.peer), { groups: [], contacts: [] });
    step("the peer's book is empty again");

    await chooseFromMenu(b, 'book-import-encrypted');
    await b.testId('book-import-path').fill(env.archiveFile);
    await b.testId('book-import-open').click();
    const dialog = b.testId('book-import-dialog');
    await dialog.locator('[data-stage="file_selected"]').waitFor({ state: 'visible' });
    await b.testId('book-import-password').fill('not the password');
    await b.testId('book-import-unlock').click();
    const error = await waitFor('the wrong password to be refused', async () => {
      const t = await b.testId('book-import-error').textContent();
      return t || null;
    }, { timeoutMs: 60_000 });
    assert.equal(await dialog.locator('[data-stage="file_selected"]').count(), 1, 'a wrong password stays for another');
    step(`a wrong password: "${error}"`);
    await b.testId('book-import-close').click();

    assert.equal(
      await importFile(b, { encrypted: true, file: env.archiveFile, password: kArchivePassword }),
      'Added 2, updated 0, skipped 0',
    );
    await b.testId('book-import-close').click();
    await waitShown(b, [env.peerId, kOffline.id], 'after the encrypted import');
    assert.deepEqual(await bookOf(env.peer), expected);
    step('the encrypted import gives the peer the same groups and contacts');

    // The same contacts again: "skip" keeps what is there.
    assert.equal(await importFile(b, { encrypted: false, file: env.jsonFile }), 'Added 0, updated 0, skipped 2');
    await b.testId('book-import-close').click();
    assert.deepEqual(await bookOf(env.peer), expected);
    await b.screenshot(path.join(outDir, 'book-peer.png'));
  });
});
