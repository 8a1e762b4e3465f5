<?php

declare(strict_types=1);

// The events section as an administrator goes through it, against the real
// broker and database: the runner left two unread notifications in ana's
// inbox (one with markup in a parameter) and a webhook "ops" with a failed
// delivery whose error holds markup.
//
//   php admin_events_test.php APP_DIR USERNAME PASSWORD

require_once __DIR__ . '/admin_visits.php';

[, $appDir, $username, $password] = $argv + array_fill(0, 4, '');
openPanel($appDir, '192.0.2.9');
$hostile = '<img src=x onerror=alert(1)>';
$escaped = '&lt;img src=x onerror=alert(1)&gt;';

checkSame('303 /login?ended=required', where(visit('GET', '/events')), 'the events without a session');
signIn($username, $password);

// The inbox: two unread, one read by itself, then all.
$events = page('/events');
check(str_contains($events, 'id="nav-events" href="/events" aria-current="page"'), 'the navigation marks the section');
checkSame(2, preg_match_all('/<tr id="notification-[0-9a-f-]{36}" class="unread">/', $events), 'two unread notifications');
check(str_contains($events, 'device: ' . $escaped) && !str_contains($events, $hostile), 'a parameter is shown escaped');
$quotaNear = '11111111-1111-1111-1111-111111111111';
check(preg_match('/<tr id="notification-' . $quotaNear . '" class="unread">.*?warning<\/span> Quota near/s', $events) === 1, 'the quota notification is listed');
checkSame(403, visit('POST', '/events/notifications/read', ['id' => $quotaNear])->status, 'marking read without the form token');
checkSame('303 /events#inbox', where(post('/events/notifications/read', ['id' => $quotaNear])), 'marking one read');
$events = page('/events');
check(str_contains($events, '<tr id="notification-' . $quotaNear . '" class="off">'), 'it is read');
post('/events/notifications/read', ['id' => '00000000-0000-0000-0000-000000000000']);
check(str_contains(page('/events'), 'No matching notification.'), 'a notification not in the inbox');
post('/events/notifications/read-all');
$events = page('/events');
check(str_contains($events, '1 notification marked as read.') && !str_contains($events, 'class="unread"'), 'the rest marked read at once');

// A webhook with a secret header: refused first for an address the panel
// may not call, then made; the header value is never shown back.
$fields = ['name' => 'hooks', 'eventTypes' => ['quota_near', 'backup_failed'], 'url' => 'http://127.0.0.1/in',
    'httpMethod' => 'POST', 'email' => '', 'header1Key' => 'X-Token', 'header1Value' => 's3cret-token',
    'header2Key' => '', 'header2Value' => ''];
checkSame(403, visit('POST', '/events/webhooks/create', $fields)->status, 'a webhook without the form token');
$refused = post('/events/webhooks/create', $fields);
checkSame(400, $refused->status, 'a loopback URL');
$form = partOf(shown($refused), 'webhook-create-form');
check(str_contains($form, 'id="webhook-create-error"') && str_contains($form, 'This address cannot be called from the panel.'), 'is refused beside the form: ' . $form);
check(str_contains($form, 'value="hooks"') && str_contains($form, 'value="quota_near" checked') && !str_contains($form, 's3cret-token'), 'what was typed is kept, the header value not');
checkSame('303 /events#webhooks', where(post('/events/webhooks/create', ['url' => 'https://hooks.example.net/in'] + $fields)), 'the webhook is made');
$events = page('/events');
preg_match('/<tr id="webhook-([0-9a-f-]{36})" class="">\s*<td data-label="Name"><span>hooks</s', $events, $m);
$hooks = $m[1] ?? '';
check($hooks !== '' && str_contains($events, 'POST https://hooks.example.net/in') && str_contains($events, 'quota_near, backup_failed'), 'it is listed with its events');
check(!str_contains($events, 's3cret-token'), 'the header value is not shown');

// Editing: the form holds the settings but no header value; a new URL
// drops the stored value, and the page says so.
$edit = page('/events/webhooks/edit?id=' . urlencode($hooks));
check(str_contains($edit, 'value="X-Token"') && str_contains($edit, 'value="https://hooks.example.net/in"') && !str_contains($edit, 's3cret-token'), 'the edit form: ' . $edit);
$update = ['id' => $hooks, 'url' => 'https://hooks.example.net/v2', 'header1Value' => ''] + $fields;
checkSame('303 /events#webhooks', where(post('/events/webhooks/update', $update)), 'a new URL');
check(str_contains(page('/events'), 'The stored header values were removed because the destination changed'), 'the dropped header value is told');
$refused = post('/events/webhooks/update', ['url' => '', 'email' => ''] + $update);
checkSame(400, $refused->status, 'neither a URL nor an address');
check(str_contains(shown($refused), 'id="webhook-update-error"'), 'is refused on the edit page: ' . partOf(shown($refused), 'webhook-update-form'));
checkSame('303 /events#webhooks', where(post('/events/webhooks/state', ['id' => $hooks, 'state' => 'disable'])), 'pausing it');
check(str_contains(page('/events'), '<tr id="webhook-' . $hooks . '" class="off">'), 'it is paused');

// The failed delivery of "ops", its error escaped.
preg_match('/<tr id="webhook-([0-9a-f-]{36})" class="">\s*<td data-label="Name"><span>ops</s', page('/events'), $m);
$deliveries = page('/events/webhooks/deliveries?id=' . urlencode($m[1] ?? ''));
check(str_contains($deliveries, 'connection refused ' . $escaped) && !str_contains($deliveries, $hostile) && str_contains($deliveries, '>failed<'), 'the delivery and its error: ' . $deliveries);

// Deleting asks first.
$confirm = page('/events/webhooks/delete?id=' . urlencode($hooks));
check(str_contains($confirm, 'id="delete-name">hooks<') && str_contains($confirm, 'id="webhook-delete-form"'), 'the confirmation names the webhook');
checkSame(403, visit('POST', '/events/webhooks/delete', ['id' => $hooks])->status, 'a deletion without the form token');
checkSame('303 /events#webhooks', where(post('/events/webhooks/delete', ['id' => $hooks])), 'the deletion');
$events = page('/events');
check(str_contains($events, 'Webhook hooks deleted.') && !str_contains($events, 'id="webhook-' . $hooks . '"'), 'it is gone');

// The SMTP relay: the password goes on stdin and only its presence shows.
$relay = ['host' => 'relay.example.net', 'port' => '587', 'encryption' => 'starttls', 'username' => 'mailer',
    'password' => 'pw-0f-relay', 'fromAddress' => 'quorix@example.net'];
checkSame(403, visit('POST', '/events/smtp', $relay)->status, 'the relay without the form token');
checkSame('303 /events#smtp', where(post('/events/smtp', $relay)), 'saving the relay');
$events = page('/events');
check(str_contains($events, 'id="smtp-password-state">stored<') && !str_contains($events, 'pw-0f-relay'), 'a password is stored, not shown');
check(str_contains(partOf($events, 'smtp-form'), 'value="relay.example.net"') && str_contains($events, 'drops the stored password unless you give it again'), 'the form holds the settings and says when the password goes');
$refused = post('/events/smtp', ['encryption' => 'none', 'password' => '', 'host' => $hostile] + $relay);
checkSame(400, $refused->status, 'a host that is no host');
$form = partOf(shown($refused), 'smtp-form');
check(str_contains($form, 'id="smtp-error"') && str_contains($form, '--host must be a host name or an address.') && str_contains($form, 'value="' . $escaped . '"'), 'is refused beside the form, the typed host escaped: ' . $form);
$refused = post('/events/smtp', ['encryption' => 'none', 'password' => ''] + $relay);
check(str_contains(partOf(shown($refused), 'smtp-form'), 'A login over an unencrypted connection is refused.'), 'a login in clear is refused');
checkSame('303 /events#smtp', where(post('/events/smtp', ['password' => ''] + $relay)), 'saving again without a password');
check(str_contains(page('/events'), 'id="smtp-password-state">stored<'), 'keeps the stored one');
post('/events/smtp', ['port' => '465', 'encryption' => 'tls', 'password' => ''] + $relay);
$events = page('/events');
check(str_contains($events, 'The stored password was removed because the server changed') && str_contains($events, 'id="smtp-password-state">none<'), 'another port without a password drops it, and says so');

finish();
