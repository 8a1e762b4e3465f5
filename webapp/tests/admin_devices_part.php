<?php

declare(strict_types=1);

// The devices section (see admin_devices_test.php).

// The list of every account's devices and its search.
$list = page('/devices');
checkSame(['desk', 'tablet'], deviceNames($list), 'every device');
check(str_contains($list, 'id="nav-devices" href="/devices" aria-current="page"'), 'the navigation marks the section');
check(str_contains($list, '<option value="zoe">zoe</option>') && str_contains($list, '<option value="max">max</option>'), 'the accounts to choose from');
checkSame(['tablet'], deviceNames(page('/devices?account=max')), 'by account');
checkSame(['desk'], deviceNames(page('/devices?q=DES')), 'by name');
checkSame([], deviceNames(page('/devices?state=disabled')), 'none disabled');
checkSame(['desk', 'tablet'], deviceNames(page('/devices?state=enabled')), 'both enabled');
check(str_contains(page('/devices?q=' . urlencode($hostile)), 'value="&lt;img src=x onerror=alert(1)&gt;"'), 'the search comes back escaped');

// Creating: refusals beside the form with what was typed, then a device.
refused(post('/devices/create', ['name' => $hostile, 'account' => 'zoe']), 400, 'create-error',
    'Name must be 1-50 characters: letters, digits, dash, underscore.', 'a name with markup');
$bad = shown(post('/devices/create', ['name' => $hostile, 'account' => 'zoe']));
check(str_contains($bad, 'value="&lt;img src=x onerror=alert(1)&gt;"') && !str_contains($bad, '<img'), 'the typed name comes back escaped');
refused(post('/devices/create', ['name' => 'x', 'account' => 'nobody']), 404, 'create-error', 'No account with that username.', 'an unknown account');
refused(post('/devices/create', ['name' => '--name=x', 'account' => 'zoe']), 400, 'create-error',
    'Name must be 1-50 characters: letters, digits, dash, underscore.', 'a name that looks like a flag stays a value');
checkSame('303 /devices/show?name=phone', where(post('/devices/create', ['name' => 'phone', 'account' => 'zoe'])), 'phone for zoe');
$phone = page('/devices/show?name=phone');
check(str_contains($phone, 'Device “phone” created with address 10.'), 'says so with its address');
check(str_contains($phone, 'id="device-account"><a href="/devices?account=zoe">zoe</a>'), 'it is zoe\'s');
refused(post('/devices/create', ['name' => 'third', 'account' => 'zoe']), 403, 'create-error',
    'The account\'s package allows 2 device(s).', 'zoe\'s package allows two');

// Renaming.
refused(post('/devices/rename', ['name' => 'phone', 'to' => 'tablet']), 409, 'rename-error', 'A device with this name already exists.', 'onto another device');
checkSame('303 /devices/show?name=laptop', where(post('/devices/rename', ['name' => 'phone', 'to' => 'laptop'])), 'phone becomes laptop');
checkSame(404, visit('GET', '/devices/show?name=phone')->status, 'the old name is gone');

// Disabling and enabling.
checkSame('303 /devices/show?name=laptop', where(post('/devices/state', ['name' => 'laptop', 'state' => 'disable'])), 'disable');
$laptop = page('/devices/show?name=laptop');
check(str_contains($laptop, 'id="device-state">disabled by admin'), 'disabled by the administrator');
check(str_contains($laptop, 'Enable the device'), 'and can be enabled');
checkSame(['laptop'], deviceNames(page('/devices?state=disabled')), 'the search finds it disabled');
post('/devices/state', ['name' => 'laptop', 'state' => 'enable']);
check(str_contains(page('/devices/show?name=laptop'), 'id="device-state">enabled'), 'enabled again');
post('/devices/state', ['name' => 'laptop', 'state' => 'disable']);

// Its own speed and quota: refusals, then values.
refused(post('/devices/rate', ['name' => 'laptop', 'down_kbps' => '', 'up_kbps' => '']), 400, 'rate-error', 'Give --down-kbps and/or --up-kbps.', 'no speed');
refused(post('/devices/rate', ['name' => 'laptop', 'down_kbps' => '-2']), 400, 'rate-error',
    'Speeds are in kbit/s: 0 = unlimited, -1 = follow the package, up to 10000000.', 'a speed below -1');
checkSame('303 /devices/show?name=laptop', where(post('/devices/rate', ['name' => 'laptop', 'down_kbps' => '2000', 'up_kbps' => ''])), 'download capped');
check(str_contains(page('/devices/show?name=laptop'), 'id="device-own-speed">2 Mbit/s / package<'), 'upload still follows the package');
refused(post('/devices/quota', ['name' => 'laptop', 'mb' => '-5']), 400, 'quota-error',
    'The quota is in MB per month, between 0 (none) and 100000000.', 'a negative quota');
post('/devices/quota', ['name' => 'laptop', 'mb' => '500']);
check(str_contains(page('/devices/show?name=laptop'), 'of 500 MB'), 'its own quota');

// Destinations of the device.
checkSame('303 /devices/show?name=laptop#access', where(post('/devices/access/add', ['name' => 'laptop', 'action' => 'deny', 'ip' => '198.51.100.7/24', 'note' => '<b>ads</b>'])), 'a deny rule');
$laptop = page('/devices/show?name=laptop');
check(str_contains($laptop, '198.51.100.0/24') && str_contains($laptop, '&lt;b&gt;ads&lt;/b&gt;') && !str_contains($laptop, '<b>ads'), 'its canonical block, the note escaped');
refused(post('/devices/access/add', ['name' => 'laptop', 'action' => 'allow', 'ip' => '198.51.100.0/24']), 409, 'access-error', 'This address already has a rule here.', 'the same block again');
refused(post('/devices/access/add', ['name' => 'laptop', 'action' => 'allow', 'ip' => 'nowhere']), 400, 'access-error', 'Must be a valid IP address or CIDR block.', 'not an address');
post('/devices/access/add', ['name' => 'laptop', 'action' => 'allow', 'ip' => '203.0.113.5']);
preg_match('#<tr id="rule-[0-9a-f-]{36}">\s*<td data-label="Action"><span>allow</span>.*?href="(/devices/access/remove\?name=laptop&amp;id=[0-9a-f-]{36})"#s', page('/devices/show?name=laptop'), $m);
check(isset($m[1]), 'the allow rule can be removed');
$confirm = page(html_entity_decode($m[1] ?? '/devices/access/remove'));
check(str_contains($confirm, 'Remove the rule “allow 203.0.113.5” of laptop?'), 'after a question');
preg_match('/name="id" value="([0-9a-f-]{36})"/', $confirm, $id);
refused(visit('GET', '/devices/access/remove?name=laptop&id=00000000-0000-4000-8000-000000000000'), 404, 'remove-error', 'No such rule of laptop.', 'a rule the device does not have');
checkSame('303 /devices/show?name=laptop#access', where(post('/devices/access/remove', ['name' => 'laptop', 'id' => $id[1] ?? ''])), 'removed');
check(!str_contains(page('/devices/show?name=laptop'), '203.0.113.5'), 'gone from the page');

// The configuration, as a file and as a QR code, for a disabled device too.
$config = visit('GET', '/devices/config?name=laptop');
checkSame('laptop.conf', $config->downloadName, 'a file named after the device');
check(str_contains((string) $config->body, '[Interface]') && str_contains((string) $config->body, 'PrivateKey = '), 'the configuration text');
$qr = visit('GET', '/devices/qr?name=laptop');
check($qr->contentType === 'image/png' && str_starts_with((string) $qr->body, "\x89PNG"), 'a PNG of it');
refused(visit('GET', '/devices/config?name=nothing'), 404, 'device-missing', 'No device has this name.', 'the configuration of no device');

// Deleting asks first; a form of another site is refused.
$ask = page('/devices/delete?name=desk');
check(str_contains($ask, 'Delete device “desk”?') && str_contains($ask, 'name="name" value="desk"'), 'the question');
checkSame(403, visit('POST', '/devices/delete', ['name' => 'desk'])->status, 'without the form token');
checkSame(403, visit('POST', '/devices/delete', ['name' => 'desk', 'csrf' => 'forged'])->status, 'with a forged token');
checkSame(['desk', 'tablet', 'laptop'], deviceNames(page('/devices')), 'desk is still there');
checkSame('303 /devices', where(post('/devices/delete', ['name' => 'desk'])), 'deleted');
$list = page('/devices');
checkSame(['tablet', 'laptop'], deviceNames($list), 'desk is gone');
check(str_contains($list, 'Device “desk” deleted.'), 'says so');
refused(post('/devices/delete', ['name' => 'desk']), 404, 'delete-error', 'No device with that name.', 'deleting it again');
