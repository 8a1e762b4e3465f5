<?php

declare(strict_types=1);

// How the administrators' panel words and lays out what the commands
// answer, without a broker: the dashboard's cards from fixed envelopes, the
// login history's rows, and the templates escaping what they are given.
//
//   php admin_format_test.php APP_DIR

require_once __DIR__ . '/lib.php';

use Quorix\Web\Broker\Envelope;
use Quorix\Web\Broker\ErrorInfo;

use function Quorix\Web\Admin\accountLogins;
use function Quorix\Web\Admin\ago;
use function Quorix\Web\Admin\bytes;
use function Quorix\Web\Admin\dashboardCards;
use function Quorix\Web\Admin\dashboardCommands;
use function Quorix\Web\Admin\errorText;
use function Quorix\Web\Admin\printableUserAgent;
use function Quorix\Web\Admin\signInStatus;
use function Quorix\Web\Admin\uptime;
use function Quorix\Web\Frame\twigEnvironment;

$appDir = $argv[1] ?? dirname(__DIR__) . '/admin';
require_once $appDir . '/lib/admin.php';
$twig = twigEnvironment($appDir . '/templates');
$now = 1_800_000_000;

/** @param array<string, list<array<string, mixed>>> $results */
function answer(array $results): Envelope
{
    return new Envelope(true, $results, null);
}

// Words.
foreach ([
    [ago($now - 5, $now), 'just now'],
    [ago($now - 61, $now), '1 minute ago'],
    [ago($now - 3 * 86400 - 5, $now), '3 days ago'],
    [uptime(12 * 86400 + 4 * 3600 + 59), '12 days 4 hours'],
    [uptime(3600 + 20 * 60), '1 hour 20 minutes'],
    [uptime(59), '0 minutes'],
    [bytes(999), '999 B'],
    [bytes(1_500_000_000), '1.5 GB'],
] as $i => [$got, $expected]) {
    checkSame($expected, $got, "wording $i");
}
checkSame('Invalid code.', errorText(new ErrorInfo('unauthorized', 'invalid_code', 'invalid code')), 'a wrong code');
checkSame(401, signInStatus(new ErrorInfo('unauthorized', 'invalid_code', 'invalid code')), 'a wrong code is 401');
checkSame(429, signInStatus(new ErrorInfo('unauthorized', 'too_many_attempts', 'too many wrong codes, try again later')), 'the brake is 429');
check(str_contains(errorText(new ErrorInfo('unauthorized', 'too_many_attempts', 'x')), 'locked for up to 15 minutes'), 'the brake is named');

// A User-Agent becomes one argument the broker takes.
checkSame('a b c', printableUserAgent("a\tb\nc"), 'control characters become spaces');
checkSame(254, strlen(printableUserAgent(str_repeat('é', 200))), 'cut to 255 bytes, never inside a character');
check(mb_check_encoding(printableUserAgent(str_repeat('é', 200) . "\xff"), 'UTF-8'), 'and kept valid UTF-8');

// The dashboard asks the same six things whatever the number of devices.
$commands = dashboardCommands('ana');
checkSame(['server', 'wireguard', 'alerts', 'notifications', 'traffic', 'backups'], array_keys($commands), 'one request per card');
checkSame(['notification', 'list', '--panel=admin', '--username=ana', '--unread'], $commands['notifications'], 'the own unread inbox');

$hostile = '<img src=x onerror=alert(1)>';
$devices = [];
for ($i = 0; $i < 300; $i++) {
    $devices[] = ['name' => "d$i", 'used_bytes' => $i < 100 ? 10_000_000 : 0];
}
$cards = dashboardCards([
    'server' => answer(['server' => [[
        'hostname' => $hostile, 'ip' => '10.99.0.1', 'ipv6' => '', 'os' => 'Debian GNU/Linux 12 (bookworm)',
        'kernel' => '6.1.0', 'architecture' => 'x86_64', 'uptime_seconds' => 90061, 'load_avg_1' => 0.5,
        'load_avg_5' => 0.25, 'load_avg_15' => 0.125, 'cpu_percent' => 12.34, 'cpu_cores' => 2,
        'mem_total_bytes' => 4_000_000_000, 'mem_used_bytes' => 1_000_000_000, 'disk_total_bytes' => 0,
        'disk_used_bytes' => 0, 'product_version' => '1.2.3', 'wg_endpoint' => '',
    ]]]),
    'wireguard' => answer(['wireguard' => [['up' => true, 'peers' => [
        'k1' => ['latest_handshake' => $now - 30], 'k2' => ['latest_handshake' => $now - 600], 'k3' => ['latest_handshake' => 0],
    ]]]]),
    'alerts' => answer(['alerts' => array_fill(0, 7, ['type' => 'device_inactive', 'severity' => 'warning', 'subject' => $hostile])]),
    'notifications' => answer(['notification' => [['type' => 'session_revoked', 'severity' => 'warning', 'created_at' => '2027-01-15T07:59:00Z']]]),
    'traffic' => answer(['quota_devices' => $devices]),
    'backups' => 'The server is not available.',
], $now);
checkSame('1 day 1 hour', $cards['server']['uptime'], 'uptime');
checkSame(25, $cards['server']['memory_percent'], 'memory share');
checkSame(0, $cards['server']['disk_percent'], 'an unknown disk size is no division by zero');
checkSame(['up' => true, 'peers' => 3, 'connected' => 1], array_diff_key($cards['wireguard'], ['title' => 0, 'link' => 0, 'error' => 0]), 'wg0 and its connected peers');
checkSame([7, 5, 2], [$cards['alerts']['count'], count($cards['alerts']['shown']), $cards['alerts']['more']], 'the first alerts, the rest counted');
checkSame('1 GB', $cards['traffic']['total'], 'this month\'s traffic is the devices\' sum');
checkSame([300, 100], [$cards['traffic']['devices'], $cards['traffic']['active']], 'devices with traffic');
checkSame('The server is not available.', $cards['backups']['error'], 'a failed card says why');
checkSame(['/server', '/devices', '/events', '/events', '/traffic', '/backups'], array_values(array_map(static fn (array $c): string => $c['link'], $cards)), 'each card links to its page');

$page = $twig->render('dashboard.html.twig', ['title' => 'Dashboard', 'section' => 'dashboard', 'cards' => $cards,
    'operator' => $hostile, 'csrf' => 't', 'flash' => null]);
check(!str_contains($page, '<img') && str_contains($page, '&lt;img src=x onerror=alert(1)&gt;'), 'values reach the page escaped');
check(str_contains($page, 'id="card-backups" class="card tile failed"'), 'the failed card is marked');
check(str_contains($page, '<a href="/traffic">Traffic this month</a>'), 'the traffic card links to its page');
check(!str_contains($page, 'href="/traffic" id="nav') && !str_contains($page, 'id="nav-devices"'), 'the navigation has only the pages that exist');

$none = dashboardCards(['backups' => answer(['backups' => []])], $now)['backups'];
checkSame([null, true], [$none['name'], $none['stale']], 'no backup at all is a warning');
$fresh = dashboardCards(['backups' => answer(['backups' => [['name' => 'b.sql.gz', 'size' => 2000, 'created_at' => gmdate('Y-m-d H:i:s', $now - 7200)]]])], $now)['backups'];
checkSame(['2 hours ago', false], [$fresh['age'], $fresh['stale']], 'a backup of two hours ago');

// The login history.
$logins = accountLogins([
    ['id' => 'a', 'ip' => '192.0.2.9', 'country_code' => 'FR', 'country_name' => ['en' => 'France', 'fr' => 'France'],
        'is_current' => true, 'revoked' => false, 'user_agent' => $hostile, 'created_at' => '2027-01-15T06:00:00Z'],
    ['id' => 'b', 'ip' => '10.0.0.1', 'country_code' => '', 'is_current' => false, 'revoked' => true, 'user_agent' => '',
        'created_at' => '2027-01-14T06:00:00Z'],
], $now);
checkSame(['France (FR)', 'this session', '2027-01-15 06:00 UTC'], [$logins[0]['country'], $logins[0]['state'], $logins[0]['when']], 'a located login');
checkSame(['unknown', 'ended', 'unknown'], [$logins[1]['country'], $logins[1]['state'], $logins[1]['browser']], 'an unlocated, revoked one');
$page = $twig->render('account.html.twig', ['title' => 'Account', 'section' => 'account', 'totp_enabled' => false, 'email' => '',
    'enrolment' => null, 'logins' => $logins, 'error' => null, 'operator' => 'ana', 'csrf' => 't', 'flash' => null]);
check(!str_contains($page, '<img') && str_contains($page, '&lt;img'), 'a User-Agent reaches the page escaped');
check(!str_contains($page, 'name="id" value="a"') && !str_contains($page, 'name="id" value="b"'), 'neither this session nor an ended one offers a revoke');
finish();
