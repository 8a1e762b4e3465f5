<?php

declare(strict_types=1);

// The accounts and packages sections (see admin_devices_test.php): the
// package "default" (3 devices), the account zoe with it and her device desk.

$nav = page('/');
check(strpos($nav, 'id="nav-devices"') < strpos($nav, 'id="nav-accounts"') && strpos($nav, 'id="nav-accounts"') < strpos($nav, 'id="nav-packages"'),
    'the navigation names devices, accounts, packages in that order');

// Packages: refusals beside the form, then one.
refused(post('/packages/create', ['name' => $hostile]), 400, 'create-error', 'Name must be 1-50 characters: letters, digits, dash, underscore.', 'a name with markup');
check(str_contains(shown(post('/packages/create', ['name' => $hostile])), 'value="&lt;img src=x onerror=alert(1)&gt;"'), 'the typed name comes back escaped');
refused(post('/packages/create', ['name' => 'basic', 'max_devices' => '0']), 400, 'create-error', '--max-devices must be between 1 and 1000.', 'no device allowed');
checkSame('303 /packages/show?name=basic', where(post('/packages/create', ['name' => 'basic', 'max_devices' => '2', 'down_kbps' => '1000', 'up_kbps' => '500', 'quota_mb' => '100'])), 'basic');
$basic = page('/packages/show?name=basic');
check(str_contains($basic, 'Package “basic” created.') && str_contains($basic, 'id="set-down" name="down_kbps" type="number" min="0" max="10000000" value="1000"'), 'its limits to edit');
refused(post('/packages/create', ['name' => 'basic']), 409, 'create-error', 'A package with this name already exists.', 'basic again');
refused(post('/packages/set', ['name' => 'basic', 'max_devices' => '0']), 400, 'set-error', '--max-devices must be between 1 and 1000.', 'a limit of no device');
checkSame('303 /packages/show?name=basic', where(post('/packages/set', ['name' => 'basic', 'max_devices' => '', 'down_kbps' => '2000', 'up_kbps' => '', 'quota_mb' => ''])), 'a faster download');
checkSame('303 /packages/show?name=basic#access', where(post('/packages/access/add', ['name' => 'basic', 'action' => 'deny', 'ip' => '192.0.2.77/24', 'note' => ''])), 'a rule of the package');
check(str_contains(page('/packages/show?name=basic'), '192.0.2.0/24'), 'shown in its canonical form');
preg_match('#href="(/packages/access/remove\?name=basic&amp;id=[0-9a-f-]{36})"#', page('/packages/show?name=basic'), $m);
check(str_contains(page(html_entity_decode($m[1] ?? '/packages/access/remove')), 'Remove the rule “deny 192.0.2.0/24” of basic?'), 'its removal asks first');
$list = page('/packages');
check(preg_match('#<tr id="package-basic">.*?2 Mbit/s / 500 kbit/s.*?100 MB.*?</tr>#s', $list) === 1, 'the list shows its speeds and quota');
checkSame(404, visit('GET', '/packages/show?name=ghost')->status, 'no such package');

// Accounts: refusals, then three with the three package choices.
$accounts = page('/accounts');
check(str_contains($accounts, 'id="account-zoe"') && str_contains($accounts, '<a class="devices-link" href="/devices?account=zoe">1 of 3</a>'), 'zoe with her device');
refused(post('/accounts/create', ['username' => 'amy', 'email' => 'not an address', 'package' => '@default']), 400, 'create-error', '--email must be a valid email address.', 'a wrong e-mail');
$bad = post('/accounts/create', ['username' => $hostile, 'email' => 'x@example.net', 'package' => '@default']);
refused($bad, 400, 'create-error', 'Username must be 1-50 characters: letters, digits, dash, underscore.', 'a username with markup');
check(str_contains(shown($bad), 'value="&lt;img src=x onerror=alert(1)&gt;"') && !str_contains(shown($bad), '<img'), 'comes back escaped');
refused(post('/accounts/create', ['username' => 'amy', 'email' => 'amy@example.net', 'package' => 'ghost']), 404, 'create-error', 'No package with that name.', 'a package nobody made');
$made = post('/accounts/create', ['username' => 'amy', 'email' => 'amy@example.net', 'package' => '@default']);
checkSame(200, $made->status, 'amy');
preg_match('/<code id="account-password" class="secret">([^<]+)</', shown($made), $m);
$amyPassword = $m[1] ?? '';
check(strlen($amyPassword) >= 12, 'her password is shown');
check(str_contains(shown($made), 'id="account-package">default<'), 'she has the "default" package');
check(!str_contains(serialize($_SESSION), $amyPassword), 'the password is not kept in the session');
check(!str_contains(page('/accounts'), $amyPassword), 'nor shown again');
check(str_contains(shown(post('/accounts/create', ['username' => 'bob', 'email' => 'bob@example.net', 'package' => '@none'])), 'id="account-package">none<'), 'bob without a package');
check(str_contains(shown(post('/accounts/create', ['username' => 'cat', 'email' => 'Cat <cat@example.net>', 'package' => 'basic'])), 'id="account-package">basic<'), 'cat with basic');
refused(post('/accounts/create', ['username' => 'amy', 'email' => 'other@example.net', 'package' => '@none']), 409, 'create-error',
    'An account with this username or email already exists.', 'amy again');

// The package of an account.
checkSame('303 /accounts', where(post('/accounts/package', ['username' => 'amy', 'package' => 'basic'])), 'amy moves to basic');
check(str_contains(page('/accounts'), 'Account “amy” now has package “basic”.'), 'says so');
refused(post('/accounts/package', ['username' => 'bob', 'package' => 'ghost']), 404, 'package-error-bob', 'No package with that name.', 'a package nobody made, beside bob\'s row');

// A new password, after a question.
check(str_contains(page('/accounts/password?username=amy'), 'Give account “amy” a new password?'), 'the question');
$reset = shown(post('/accounts/password', ['username' => 'amy']));
preg_match('/<code id="account-password" class="secret">([^<]+)</', $reset, $m);
check(isset($m[1]) && strlen($m[1]) >= 12 && $m[1] !== $amyPassword, 'a new password, shown once');
refused(post('/accounts/password', ['username' => 'nobody']), 404, 'confirm-error', 'No account with that username.', 'of nobody');

// Deleting a package in use is refused with how many accounts use it.
check(str_contains(page('/packages/delete?name=basic'), 'Delete package “basic”?'), 'the question');
refused(post('/packages/delete', ['name' => 'basic']), 409, 'delete-error', '2 account(s) still use this package.', 'basic is in use');
post('/packages/create', ['name' => 'spare']);
checkSame('303 /packages', where(post('/packages/delete', ['name' => 'spare'])), 'an unused package');
check(!str_contains(page('/packages'), 'id="package-spare"'), 'is gone');

// Deleting an account takes its devices.
check(str_contains(page('/accounts/delete?username=zoe'), 'Delete account “zoe”?'), 'the question');
checkSame(403, visit('POST', '/accounts/delete', ['username' => 'zoe'])->status, 'without the form token');
checkSame('303 /accounts', where(post('/accounts/delete', ['username' => 'zoe'])), 'zoe deleted');
check(!str_contains(page('/accounts'), 'id="account-zoe"'), 'is gone');
checkSame([], deviceNames(page('/devices')), 'with her device');
refused(post('/accounts/delete', ['username' => 'zoe']), 404, 'confirm-error', 'No account with that username.', 'deleting her again');
