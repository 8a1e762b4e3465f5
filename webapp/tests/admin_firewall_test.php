<?php

declare(strict_types=1);

// The firewall section as an administrator goes through it, against the
// real broker, the database, nft in the server node and (when the runner
// started one) a fail2ban with the jail "sshd".
//
//   php admin_firewall_test.php APP_DIR USERNAME PASSWORD FAIL2BAN(yes|no)

require_once __DIR__ . '/admin_visits.php';

[, $appDir, $username, $password, $fail2ban] = $argv + array_fill(0, 5, '');
openPanel($appDir, '192.0.2.9');
$hostile = '<img src=x onerror=alert(1)>';
$lockOut = 'This change would block your own current connection — add your IP to the allow list first.';

checkSame('303 /login?ended=required', where(visit('GET', '/firewall')), 'the firewall without a session');
signIn($username, $password);

// The known ports, all open on an empty database.
$firewall = page('/firewall');
check(str_contains($firewall, 'id="nav-firewall" href="/firewall" aria-current="page"'), 'the navigation marks the section');
checkSame(7, preg_match_all('/<tr id="port-[a-z0-9_-]+" class="">/', $firewall), 'seven known ports, all open');
check(str_contains($firewall, 'id="current-ip" class="mono">192.0.2.9<'), 'the visitor is told the address the server sees');

// Closing ssh from an address not on the allow list is refused, with the
// command's words beside the ports.
$refused = post('/firewall/ports/set', ['name' => 'ssh', 'enabled' => 'false']);
checkSame(400, $refused->status, 'closing ssh from outside the allow list');
check(str_contains(partOf(shown($refused), 'ports-error'), $lockOut), 'the lock-out refusal is shown: ' . partOf(shown($refused), 'ports'));

// A deny rule over the visitor's own address: refused next to the form,
// what was typed kept.
$refused = post('/firewall/ips/add', ['ip' => '192.0.2.0/24', 'action' => 'deny', 'note' => 'office']);
checkSame(400, $refused->status, 'denying one\'s own block');
$form = partOf(shown($refused), 'ip-add-form');
check(str_contains($form, 'id="ip-add-error"') && str_contains($form, $lockOut), 'the refusal sits in the form: ' . $form);
check(str_contains($form, 'value="192.0.2.0/24"') && str_contains($form, '<option value="deny" selected>'), 'the typed rule is kept');

$bad = post('/firewall/ips/add', ['ip' => '--action=allow', 'action' => 'allow']);
checkSame(400, $bad->status, 'a value shaped like a flag is only a value');
check(str_contains(partOf(shown($bad), 'ip-add-form'), 'Must be a valid IP address or CIDR block.'), 'and is refused as an address');
checkSame(403, visit('POST', '/firewall/ips/add', ['ip' => '203.0.113.1', 'action' => 'deny'])->status, 'a rule without the form token');

// Allowing the office's block (the note holds markup), then ssh closes.
checkSame('303 /firewall#ips', where(post('/firewall/ips/add', ['ip' => '192.0.2.5/24', 'action' => 'allow', 'note' => $hostile])), 'allowing the office');
$firewall = page('/firewall');
check(str_contains($firewall, 'id="flash"') && str_contains($firewall, '192.0.2.5/24 allowed.'), 'the change is confirmed');
preg_match('/<tr id="ip-([0-9a-f-]{36})">(.*?)<\/tr>/s', $firewall, $m);
$ruleId = $m[1] ?? '';
check(str_contains($m[2] ?? '', '192.0.2.0/24') && str_contains($m[2] ?? '', '&lt;img src=x onerror=alert(1)&gt;') && !str_contains($firewall, $hostile), 'the rule is listed in its canonical form, its note escaped');
$refused = post('/firewall/ips/add', ['ip' => '192.0.2.77', 'action' => 'allow']);
check(str_contains(partOf(shown($refused), 'ip-add-form'), 'This address range overlaps an existing rule with the same action.'), 'an overlapping allow rule is refused');

checkSame('303 /firewall#ports', where(post('/firewall/ports/set', ['name' => 'ssh', 'enabled' => 'false'])), 'closing ssh from an allowed address');
check(str_contains(page('/firewall'), '<tr id="port-ssh" class="off">'), 'ssh is closed');
checkSame('303 /firewall#ports', where(post('/firewall/ports/set', ['name' => 'ssh', 'enabled' => 'true'])), 'and opened again');
checkSame(404, post('/firewall/ports/set', ['name' => 'telnet', 'enabled' => 'false'])->status, 'a port that is not known');

// Removing a rule asks first.
$confirm = page('/firewall/ips/remove?id=' . urlencode($ruleId));
check(str_contains($confirm, 'id="remove-ip" class="mono">192.0.2.0/24<') && str_contains($confirm, 'id="ip-remove-form"'), 'the confirmation names the rule');
checkSame('303 /firewall#ips', where(visit('GET', '/firewall/ips/remove?id=no-such-rule')), 'no confirmation for a rule that does not exist');
checkSame(403, visit('POST', '/firewall/ips/remove', ['id' => $ruleId])->status, 'a removal without the form token');
checkSame('303 /firewall#ips', where(post('/firewall/ips/remove', ['id' => $ruleId])), 'the removal');
$firewall = page('/firewall');
check(str_contains($firewall, 'id="no-ips"') && str_contains($firewall, 'The rule was removed.'), 'the list is empty again');
post('/firewall/ips/remove', ['id' => $ruleId]);
check(str_contains(page('/firewall'), 'No rule with that id.'), 'removing it twice says so');

if ($fail2ban === 'yes') {
    $firewall = page('/firewall');
    check(str_contains($firewall, 'id="jail-sshd-bans"') && str_contains($firewall, 'id="jail-sshd-form"'), 'the jail, its bans and its thresholds');
    $refused = post('/firewall/bans/ban', ['ip' => '192.0.2.0/24', 'jail' => 'sshd']);
    checkSame(403, $refused->status, 'a ban of one\'s own block');
    check(str_contains(partOf(shown($refused), 'ban-form'), 'This ban would cut off your own address.'), 'is refused beside the ban form');
    checkSame('303 /firewall#bans', where(post('/firewall/bans/ban', ['ip' => '198.51.100.7', 'jail' => 'sshd'])), 'a ban by hand');
    check(preg_match('/id="jail-sshd-bans".*?198\.51\.100\.7/s', page('/firewall')) === 1, 'the ban is listed');
    checkSame('303 /firewall#bans', where(post('/firewall/bans/unban', ['ip' => '198.51.100.7'])), 'lifting it');
    check(!str_contains(page('/firewall'), '198.51.100.7<'), 'the ban is gone');

    $refused = post('/firewall/thresholds', ['jail' => 'sshd', 'maxretry' => '', 'findtime' => '', 'bantime' => '0']);
    checkSame(400, $refused->status, 'a ban time of 0');
    $form = partOf(shown($refused), 'jail-sshd-form');
    check(str_contains($form, '--bantime must be between 1 and 31536000.') && str_contains($form, 'name="bantime" type="text" inputmode="numeric" value="0"'), 'is refused in the jail\'s form: ' . $form);
    checkSame('303 /firewall#thresholds', where(post('/firewall/thresholds', ['jail' => 'sshd', 'maxretry' => '7', 'findtime' => '', 'bantime' => ''])), 'seven tries');
    check(str_contains(page('/firewall'), 'Max retries (now 7)'), 'the live value is shown');
    checkSame('303 /firewall#thresholds', where(post('/firewall/thresholds', ['jail' => 'sshd', 'reset' => '1'])), 'back to the installed values');
    check(!str_contains(page('/firewall'), 'Max retries (now 7)'), 'the installed value is back');
} else {
    check(partOf(page('/firewall'), 'bans-load-error') !== '', 'without fail2ban the bans card says why');
}

finish();
