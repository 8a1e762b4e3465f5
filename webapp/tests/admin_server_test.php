<?php

declare(strict_types=1);

// The server pages as an administrator goes through them, against the real
// broker and database; the runner checks the journal afterwards.
//
//   php admin_server_test.php APP_DIR ANA_PASSWORD

[, $appDir, $anaPassword] = $argv + array_fill(0, 3, '');
require_once __DIR__ . '/admin_visit.php';

$hostile = '<img src=x onerror=alert(1)>';

// A failed sign-in under a name a spreadsheet would run as a formula, for
// the CSV file below.
checkSame(401, post('/login', ['username' => '=2+3', 'password' => 'wrong'])->status, 'a failed sign-in');
checkSame('303 /login?ended=required', where(visit('GET', '/server')), 'the server pages need a session');
signIn('ana', $anaPassword);

$index = page('/server');
check(str_contains($index, 'id="nav-server" href="/server" aria-current="page"'), 'the navigation marks the section');
foreach (['/server/admins', '/server/tokens', '/server/audit', '/server/endpoint', '/server/motd', '/server/logs'] as $sub) {
    check(str_contains(element($index, 'server-pages'), 'href="' . $sub . '"'), "the index links $sub");
}
check(str_contains($index, '<dt>Host name</dt><dd>' . htmlspecialchars((string) gethostname()) . '</dd>'), 'the machine\'s name');

// Administrators: the password shown once, refusals beside the form.
$admins = page('/server/admins');
check(str_contains(element($admins, 'admin-ana'), '(you)') && !str_contains(element($admins, 'admin-ana'), '/server/admins/delete'), 'no delete link for oneself');
checkSame(403, visit('POST', '/server/admins/create', ['username' => 'bea', 'email' => 'bea@example.net'])->status, 'an administrator made from another site');
$made = post('/server/admins/create', ['username' => 'bea', 'email' => 'bea@example.net']);
checkSame(200, $made->status, 'a new administrator');
$beaPassword = html_entity_decode(strip_tags(element(shown($made), 'secret')));
check(strlen($beaPassword) >= 12, 'her password is shown');
check(str_contains(shown($made), 'id="copy-secret" type="button" class="copy" data-copy="secret" hidden') && str_contains(shown($made), '<script src="/static/server.js" defer></script>'), 'with a copy button the script shows');
check(!str_contains(page('/server/admins'), $beaPassword) && !str_contains(serialize($_SESSION), $beaPassword), 'and never again');
$twice = post('/server/admins/create', ['username' => 'bea', 'email' => $hostile]);
checkSame(422, $twice->status, 'a second bea');
check(element(shown($twice), 'create-refusal') !== '', 'is refused beside the form: ' . strip_tags(element(shown($twice), 'create-refusal')));
check(str_contains(shown($twice), 'value="&lt;img src=x onerror=alert(1)&gt;"') && !str_contains(shown($twice), '<img'), 'the typed e-mail comes back escaped');
check(str_contains(element(page('/server/admins/password?username=bea'), 'admin-password-form'), 'value="bea"'), 'a new password asks first');
$reset = post('/server/admins/password', ['username' => 'bea']);
$newPassword = html_entity_decode(strip_tags(element(shown($reset), 'secret')));
check($newPassword !== '' && $newPassword !== $beaPassword, 'a new password is shown once');
post('/logout');
checkSame(401, post('/login', ['username' => 'bea', 'password' => $beaPassword])->status, 'the old password stopped working');
signIn('bea', $newPassword);
post('/logout');
signIn('ana', $anaPassword);
check(str_contains(element(page('/server/admins/delete?username=' . urlencode($hostile)), 'confirm-name'), '&lt;img'), 'the question shows a name escaped');
checkSame(403, visit('POST', '/server/admins/delete', ['username' => 'bea'])->status, 'a delete from another site');
checkSame('303 /server/admins', where(post('/server/admins/delete', ['username' => 'bea'])), 'bea deleted');
check(!str_contains(page('/server/admins'), 'id="admin-bea"'), 'she is gone');
post('/server/admins/delete', ['username' => 'bea']);
check(str_contains(element(page('/server/admins'), 'flash'), 'flash-error'), 'a second delete is refused with its message');

// API tokens: the token shown once.
check(str_contains(page('/server/tokens'), 'id="no-tokens"'), 'no token yet');
check(str_contains(element(page('/server/tokens'), 'scopes'), 'device.list'), 'the actions a scope can name');
$bad = post('/server/tokens/create', ['name' => 'ci', 'scope' => 'nothing.real', 'days' => '0']);
checkSame(422, $bad->status, 'a scope of no action');
check(element(shown($bad), 'create-refusal') !== '' && str_contains(shown($bad), 'value="nothing.real"'), 'is refused beside the form with the scope as typed');
$token = post('/server/tokens/create', ['name' => 'ci', 'scope' => 'device.list', 'days' => '30']);
checkSame(200, $token->status, 'a token');
$secret = html_entity_decode(strip_tags(element(shown($token), 'secret')));
check(strlen($secret) >= 20, 'is shown');
$listed = page('/server/tokens');
check(str_contains(element($listed, 'token-ci'), 'device.list') && !str_contains($listed, $secret), 'listed without its secret');
check(str_contains(element(page('/server/tokens/delete?name=ci'), 'token-delete-form'), 'value="ci"'), 'revoking asks first');
checkSame('303 /server/tokens', where(post('/server/tokens/delete', ['name' => 'ci'])), 'revoked');
check(str_contains(page('/server/tokens'), 'id="no-tokens"'), 'gone');

// The journal: filters, pages, the CSV file of the same rows.
$journal = page('/server/audit?action=apiToken.');
check(str_contains(element($journal, 'journal'), 'apiToken.create') && str_contains(element($journal, 'journal'), 'apiToken.delete') && !str_contains(element($journal, 'journal'), 'user.create'), 'the action filter');
$mine = page('/server/audit?actor=admin:bea');
check(str_contains(element($mine, 'journal'), 'login.success') && !str_contains(element($mine, 'journal'), 'admin:ana'), 'the actor filter');
$odd = page('/server/audit?action=' . urlencode($hostile));
check(str_contains($odd, 'id="no-entries"') && str_contains($odd, 'value="&lt;img src=x onerror=alert(1)&gt;"') && !str_contains($odd, '<img'), 'a hostile filter matches nothing, escaped');
check(str_contains(page('/server/audit?page=2'), 'id="audit-newer"'), 'an older page links back');
check(str_contains(element(page('/server/audit'), 'audit-pages'), 'Page 1'), 'the first page');
$csv = visit('GET', '/server/audit.csv?action=login.');
checkSame(200, $csv->status, 'the CSV file');
checkSame('text/csv; charset=utf-8', $csv->headers()['Content-Type'] ?? '', 'its type');
check(preg_match('/^attachment; filename="quorix-audit-[0-9]{8}-[0-9]{6}\.csv"$/', $csv->headers()['Content-Disposition'] ?? '') === 1, 'its name');
$csvLines = explode("\n", trim((string) $csv->body));
checkSame('id,at,actor,ip,country,action,target,detail', $csvLines[0] ?? '', 'its header');
check(str_contains((string) $csv->body, ",login.failure,'=2+3,") && !str_contains((string) $csv->body, 'apiToken'), 'the filtered rows, a formula disarmed');

// The message of the day, on standard input.
$tooLong = post('/server/motd', ['text' => str_repeat('a', 5000)]);
checkSame(422, $tooLong->status, 'a message too long');
check(str_contains(element(shown($tooLong), 'motd-refusal'), '4096 bytes'), 'is refused beside the form');
checkSame('303 /server/motd', where(post('/server/motd', ['text' => "Maintenance --tonight\r\n$hostile"])), 'a message');
$motd = page('/server/motd');
check(str_contains(element($motd, 'text'), "Maintenance --tonight\n&lt;img src=x onerror=alert(1)&gt;") && !str_contains($motd, '<img'), 'shown back escaped');

// The endpoint devices connect to: a port is refused beside the form.
$withPort = post('/server/endpoint', ['endpoint' => 'vpn.example.net:51820']);
checkSame(422, $withPort->status, 'an endpoint with a port');
check(element(shown($withPort), 'endpoint-refusal') !== '', 'is refused beside the form');
checkSame('303 /server/endpoint', where(post('/server/endpoint', ['endpoint' => 'vpn.example.net'])), 'an endpoint');
check(str_contains(page('/server/endpoint'), 'value="vpn.example.net"'), 'shown back');

// The logs.
$logs = page('/server/logs');
check(str_contains($logs, 'id="log-form"'), 'the logs page');
check(str_contains(element($logs, 'source'), '<option value="demo">demo ('), 'the logs to choose from');
checkSame("started\n&lt;b&gt;disk&lt;/b&gt; almost full\nstopped", strip_tags(element(page('/server/logs?source=demo'), 'log-lines')), 'the newest lines, escaped');
checkSame('2:&lt;b&gt;disk&lt;/b&gt; almost full', strip_tags(element(page('/server/logs?source=demo&query=' . urlencode('almost')), 'log-lines')), 'the lines holding a text, with their numbers');
check(str_contains(page('/server/logs?source=demo&query=nowhere'), 'id="no-lines"'), 'a text found nowhere');
$unknown = visit('GET', '/server/logs?source=' . urlencode($hostile));
check($unknown->status >= 400 && element(shown($unknown), 'log-refusal') !== '' && !str_contains(shown($unknown), '<img'), 'an unknown log is refused: ' . strip_tags(element(shown($unknown), 'log-refusal')));

// Scheduled tasks: refusals beside the form they concern.
check(str_contains(page('/server/tasks'), 'id="no-tasks"'), 'no task yet');
$badTask = post('/server/tasks/create', ['name' => 'nightly', 'schedule' => '99 * * * *', 'command' => 'backup database create --keep=7']);
checkSame(422, $badTask->status, 'a schedule cron would drop');
check(element(shown($badTask), 'create-refusal') !== '' && str_contains(shown($badTask), 'value="99 * * * *"'), 'is refused beside the form: ' . strip_tags(element(shown($badTask), 'create-refusal')));
checkSame('303 /server/tasks', where(post('/server/tasks/create', ['name' => 'nightly', 'schedule' => '15 3 * * *', 'command' => 'backup database create --keep=7'])), 'a task');
$task = element(page('/server/tasks'), 'task-nightly');
check(str_contains($task, 'value="15 3 * * *"') && str_contains($task, 'value="backup database create --keep=7"'), 'is listed');
$badCommand = post('/server/tasks/update', ['name' => 'nightly', 'schedule' => '30 4 * * *', 'command' => 'rm -rf /']);
checkSame(422, $badCommand->status, 'a command that is no quorix command');
check(str_contains(element(shown($badCommand), 'task-nightly'), 'id="task-refusal"') && str_contains(element(shown($badCommand), 'task-nightly'), 'value="rm -rf /"'), 'is refused in the task\'s own form: ' . strip_tags(element(shown($badCommand), 'task-refusal')));
checkSame('303 /server/tasks', where(post('/server/tasks/update', ['name' => 'nightly', 'schedule' => '30 4 * * *', 'command' => 'audit prune --days=90'])), 'a new schedule and command');
checkSame('303 /server/tasks', where(post('/server/tasks/state', ['name' => 'nightly', 'state' => 'disable'])), 'paused');
$paused = element(page('/server/tasks'), 'task-nightly');
check(str_contains($paused, 'value="30 4 * * *"') && str_contains($paused, 'paused') && str_contains($paused, 'value="enable"'), 'shows the change and the pause');
check(str_contains(element(page('/server/tasks/delete?name=nightly'), 'confirm-form'), 'value="nightly"'), 'deleting a task asks first');
checkSame(403, visit('POST', '/server/tasks/delete', ['name' => 'nightly'])->status, 'a delete from another site');
checkSame('303 /server/tasks', where(post('/server/tasks/delete', ['name' => 'nightly'])), 'the task deleted');
check(str_contains(page('/server/tasks'), 'id="no-tasks"'), 'gone');

// Root's SSH keys.
check(str_contains(page('/server/keys'), 'id="no-keys"'), 'no key yet');
$badKey = post('/server/keys/create', ['name' => 'laptop', 'key' => 'ssh-ed25519 ' . $hostile]);
checkSame(422, $badKey->status, 'a key that is none');
check(element(shown($badKey), 'create-refusal') !== '' && !str_contains(shown($badKey), '<img'), 'is refused beside the form, escaped: ' . strip_tags(element(shown($badKey), 'create-refusal')));
$publicKey = 'ssh-ed25519 ' . base64_encode(pack('N', 11) . 'ssh-ed25519' . pack('N', 32) . random_bytes(32)) . ' ana@laptop';
checkSame('303 /server/keys', where(post('/server/keys/create', ['name' => 'laptop', 'key' => $publicKey])), 'a key');
check(str_contains(element(page('/server/keys'), 'flash'), 'SHA256:'), 'added with its fingerprint');
$keys = page('/server/keys');
check(preg_match('#href="(/server/keys/delete\?id=[^"&]+)"#', $keys, $link) === 1, 'listed with a remove link');
checkSame('303 /server/keys', where(visit('GET', '/server/keys/delete?id=no-such-key')), 'no question about a key not listed');
$question = page(html_entity_decode($link[1] ?? ''));
check(str_contains(element($question, 'confirm-name'), 'laptop (SHA256:'), 'removing asks first, naming the key and its fingerprint');
preg_match('/name="id" value="([^"]+)"/', $question, $id);
checkSame('303 /server/keys', where(post('/server/keys/delete', ['id' => $id[1] ?? ''])), 'the key removed');
check(str_contains(element(page('/server/keys'), 'flash'), 'Key laptop removed.') , 'says so');

// The clock: systemd's timedatectl may not run here, so the page shows what
// it can; a malformed time is refused before anything runs.
$clock = visit('GET', '/server/clock');
check(in_array($clock->status, [200, 500], true) && str_contains(shown($clock), 'id="time-form"'), 'the clock page');
check($clock->status === 200 || element(shown($clock), 'clock-error') !== '', 'an unreadable clock says why');
$badTime = post('/server/clock/time', ['datetime' => 'tomorrow ' . $hostile]);
checkSame(422, $badTime->status, 'a time that is none');
check(str_contains(element(shown($badTime), 'time-refusal'), '2026-09-17 18:00:00') && str_contains(shown($badTime), 'value="tomorrow &lt;img') && !str_contains(shown($badTime), '<img'), 'is refused beside its form, escaped');
$badZone = post('/server/clock/timezone', ['timezone' => 'Mars/Olympus']);
check($badZone->status >= 400 && element(shown($badZone), 'timezone-refusal') !== '', 'an unknown zone is refused beside its form: ' . strip_tags(element(shown($badZone), 'timezone-refusal')));

// The panels' domain: refused before anything is touched.
$hostname = page('/server/hostname');
check(element($hostname, 'panel-hostname') !== '' && str_contains($hostname, 'action="/server/hostname/confirm"'), 'the domain page');
check(str_contains(element(page('/server/hostname/confirm?hostname=' . urlencode($hostile)), 'confirm-form'), 'value="&lt;img'), 'the question shows the name escaped');
checkSame(403, visit('POST', '/server/hostname', ['hostname' => 'vpn.example.net'])->status, 'a move from another site');
$badName = post('/server/hostname', ['hostname' => 'not a name']);
checkSame(422, $badName->status, 'a name that is none');
check(element(shown($badName), 'hostname-refusal') !== '' && str_contains(shown($badName), 'value="not a name"'), 'is refused beside the form: ' . strip_tags(element(shown($badName), 'hostname-refusal')));

// Updates: the check answers or says why not; installing asks first.
$updates = visit('GET', '/server/updates');
check(($updates->status === 200 && element(shown($updates), 'update-state') !== '') || ($updates->status === 502 && element(shown($updates), 'update-error') !== ''), 'the updates page: ' . strip_tags(element(shown($updates), 'update-error')));
check(str_contains(element(page('/server/updates/apply'), 'confirm-form'), 'action="/server/updates/apply"'), 'installing asks first');
checkSame(403, visit('POST', '/server/updates/apply', ['confirm' => 'yes'])->status, 'an install from another site');
finish();
