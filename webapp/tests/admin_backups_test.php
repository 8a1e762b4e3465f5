<?php

declare(strict_types=1);

// The backups page as an administrator goes through it, against the real
// broker, the dump tool and the database; the runner checks the journal.
//
//   php admin_backups_test.php APP_DIR ANA_PASSWORD

[, $appDir, $anaPassword] = $argv + array_fill(0, 3, '');
require_once __DIR__ . '/admin_visit.php';

$hostile = '<img src=x onerror=alert(1)>';

checkSame('303 /login?ended=required', where(visit('GET', '/backups')), 'the backups need a session');
signIn('ana', $anaPassword);

$empty = page('/backups');
check(str_contains($empty, 'id="nav-backups" href="/backups" aria-current="page"'), 'the navigation marks the section');
check(str_contains($empty, 'id="no-backups"'), 'no backup yet');
check(str_contains(element($empty, 'restore-command'), 'quorix backup database restore --name=quorix-YYYYMMDD-HHMMSS.sql.gz --confirm'), 'the restore is a root-shell command');
check(!str_contains($empty, 'action="/backups/restore"'), 'and no form of the panel');
checkSame(404, post('/backups/restore', ['name' => 'x'])->status, 'there is no restore route');

// A dump, listed, downloaded as the very file, then deleted after a question.
checkSame(403, visit('POST', '/backups/create')->status, 'a dump without the form token');
check(str_contains(page('/backups'), 'id="no-backups"'), 'made nothing');
checkSame('303 /backups', where(post('/backups/create')), 'back up now');
$listed = page('/backups');
check(preg_match('/Backup (quorix-[0-9]{8}-[0-9]{6}\.sql\.gz) made\./', element($listed, 'flash'), $made) === 1, 'the flash names the new backup');
$name = $made[1] ?? '';
check(str_contains($listed, 'id="backup-' . $name . '"'), 'it is listed');
check(str_contains(element($listed, 'restore-command'), '--name=' . $name . ' --confirm'), 'the restore command names the newest backup');

$file = post('/backups/download', ['name' => $name]);
checkSame(200, $file->status, 'the download');
checkSame(['Content-Type' => 'application/gzip', 'Content-Disposition' => 'attachment; filename="' . $name . '"'], $file->headers(), 'a gzip file under its own name');
$sql = gzdecode((string) $file->body);
check(is_string($sql) && str_contains($sql, 'CREATE TABLE `devices`'), 'the dump of the database');
checkSame(403, visit('POST', '/backups/download', ['name' => $name])->status, 'a download from another site');

foreach (['../../config/quorix.conf', '-rf', $hostile] as $foreign) {
    checkSame('303 /backups', where(post('/backups/download', ['name' => $foreign])), "a download of $foreign");
    checkSame('Invalid backup name.', strip_tags(element(page('/backups'), 'flash')), 'is refused with its message');
}

checkSame('303 /backups', where(visit('GET', '/backups/delete?name=' . urlencode($hostile))), 'no question about a foreign name');
$question = page('/backups/delete?name=' . urlencode($name));
check(str_contains(element($question, 'delete-name'), $name) && str_contains($question, 'value="' . $name . '"'), 'the question names the backup');
check(str_contains(page('/backups'), 'id="backup-' . $name . '"'), 'asking deleted nothing');
checkSame(403, visit('POST', '/backups/delete', ['name' => $name])->status, 'a delete without the form token');
checkSame('303 /backups', where(post('/backups/delete', ['name' => $name])), 'the delete');
$after = page('/backups');
checkSame('Backup ' . $name . ' deleted.', strip_tags(element($after, 'flash')), 'says so');
check(str_contains($after, 'id="no-backups"'), 'the backup is gone');
post('/backups/delete', ['name' => $name]);
checkSame('No backup with that name.', strip_tags(element(page('/backups'), 'flash')), 'a second delete is refused with its message');

// The rotation: refusals next to the form with the values as typed.
check(str_contains(element(page('/backups'), 'settings-form'), 'id="daily" name="daily" type="text" inputmode="numeric" value="7"'), 'the default rotation');
$none = post('/backups/settings', ['daily' => '0', 'weekly' => '0', 'monthly' => '0']);
checkSame(422, $none->status, 'keeping nothing');
check(str_contains(element(shown($none), 'settings-refusal'), 'Keeping nothing would delete every backup: at least one count must be above 0.'), 'is refused beside the form');
$tooMany = post('/backups/settings', ['daily' => '366', 'weekly' => '4', 'monthly' => $hostile]);
checkSame(422, $tooMany->status, 'too many days and a word for months');
check(str_contains(shown($tooMany), 'value="366"') && str_contains(shown($tooMany), 'value="&lt;img src=x onerror=alert(1)&gt;"') && !str_contains(shown($tooMany), '<img'), 'the typed values come back escaped');
checkSame('303 /backups#rotation', where(post('/backups/settings', ['daily' => '3', 'weekly' => '2', 'monthly' => '6'])), 'a new rotation');
$saved = page('/backups');
check(str_contains($saved, 'Rotation saved'), 'says so');
check(str_contains($saved, 'name="weekly" type="text" inputmode="numeric" value="2"'), 'and shows it');

// The remote destination: refused, saved with its key, copied, removed.
checkSame('303 /backups#remote', where(post('/backups/remote/sync')), 'a copy with no destination');
checkSame('No remote destination is configured.', strip_tags(element(page('/backups'), 'flash')), 'says there is none');
$here = post('/backups/remote', ['host' => '127.0.0.1', 'port' => '22', 'user' => 'backup', 'path' => '/srv/copies']);
checkSame(422, $here->status, 'this machine as destination');
check(str_contains(element(shown($here), 'remote-refusal'), 'The host cannot be this machine.'), 'is refused beside the form');
$odd = post('/backups/remote', ['host' => '10.99.1.2', 'port' => '22', 'user' => 'backup', 'path' => '/srv/' . $hostile]);
check(str_contains(element(shown($odd), 'remote-refusal'), 'The path must be absolute, without spaces or ..'), 'a path with spaces');
check(str_contains(shown($odd), 'value="/srv/&lt;img src=x onerror=alert(1)&gt;"') && !str_contains(shown($odd), '<img'), 'comes back escaped');
checkSame(403, visit('POST', '/backups/remote', ['host' => '10.99.1.2', 'port' => '9', 'user' => 'backup', 'path' => '/srv/copies'])->status, 'a destination from another site');
checkSame('303 /backups#remote', where(post('/backups/remote', ['host' => '10.99.1.2', 'port' => '9', 'user' => 'backup', 'path' => '/srv/copies'])), 'a destination');
$remote = page('/backups');
check(str_contains(element($remote, 'remote-state'), 'backup@10.99.1.2:/srv/copies'), 'is shown');
check(preg_match('/^ssh-ed25519 [A-Za-z0-9+\/=]+ quorix-backup-sync$/', strip_tags(element($remote, 'public-key'))) === 1, 'with the key to install there');
checkSame('303 /backups#remote', where(post('/backups/remote/sync')), 'a copy to a port nothing listens on');
check(str_starts_with(strip_tags(element(page('/backups'), 'flash')), 'The copy failed: '), 'fails with the reason');
check(str_contains(element(page('/backups/remote/delete'), 'remote-delete-form'), 'action="/backups/remote/delete"'), 'removing asks first');
checkSame('303 /backups#remote', where(post('/backups/remote/delete')), 'the removal');
check(str_contains(element(page('/backups'), 'remote-state'), 'No destination'), 'leaves no destination');
finish();
