<?php

declare(strict_types=1);

// How the portal words what the commands answer: times, sizes, speeds,
// states, errors, and the headers of its image and download answers.

require_once __DIR__ . '/lib.php';
require_once ($argv[1] ?? dirname(__DIR__) . '/portal') . '/lib/portal.php';

use Quorix\Web\Broker\ErrorInfo;
use Quorix\Web\Frame\Page;

use function Quorix\Web\Portal\ago;
use function Quorix\Web\Portal\bytes;
use function Quorix\Web\Portal\deviceView;
use function Quorix\Web\Portal\errorText;
use function Quorix\Web\Portal\packageView;
use function Quorix\Web\Portal\speed;

$now = 1_700_000_000;
$agos = [
    [0, 'never'],
    [$now, 'just now'],
    [$now + 30, 'just now'],          // a clock a little ahead of the server's
    [$now - 9, 'just now'],
    [$now - 10, '10 seconds ago'],
    [$now - 60, '1 minute ago'],
    [$now - 150, '2 minutes ago'],
    [$now - 7200, '2 hours ago'],
    [$now - 86400 * 3, '3 days ago'],
];
foreach ($agos as [$then, $text]) {
    checkSame($text, ago($then, $now), "ago($then)");
}

$sizes = [[0, '0 B'], [999, '999 B'], [1000, '1 kB'], [1536, '1.54 kB'], [123_456_789, '123.5 MB'], [2_000_000_000, '2 GB'], [10 ** 18, '1000 PB']];
foreach ($sizes as [$n, $text]) {
    checkSame($text, bytes($n), "bytes($n)");
}
$speeds = [[0, 'unlimited'], [-1, 'unlimited'], [512, '512 kbit/s'], [1000, '1 Mbit/s'], [2500, '2.5 Mbit/s'], [1_000_000, '1 Gbit/s']];
foreach ($speeds as [$kbps, $text]) {
    checkSame($text, speed($kbps), "speed($kbps)");
}

// Who switched a device off decides both the words and whether the
// customer may switch it back on.
$states = [
    ['enable', null, 'enabled', false],
    ['disable', 'account', 'disabled by you', true],
    ['disable', 'quota', 'over the monthly quota', true],
    ['disable', 'admin', 'disabled by the administrator', false],
];
foreach ($states as [$state, $by, $text, $canEnable]) {
    $view = deviceView(['name' => 'pc', 'state' => $state, 'disabled_by' => $by, 'latest_handshake' => 0,
        'rx_bytes' => 2000, 'tx_bytes' => 5_000_000, 'down_kbps' => 0, 'up_kbps' => 2000], $now);
    checkSame([$text, $canEnable], [$view['state'], $view['can_enable']], "device $state by " . var_export($by, true));
}
checkSame(['never', '5 MB', '2 kB', 'unlimited', '2 Mbit/s'], [$view['handshake'], $view['received'], $view['sent'], $view['down'], $view['up']],
    'the live figures: the device received what the server sent');

checkSame(null, packageView(null), 'no package');
$package = packageView(['name' => 'basic', 'devices' => 2, 'max_devices' => 3, 'quota_mb' => 1000, 'used_bytes' => 1_250_000_000, 'down_kbps' => 0, 'up_kbps' => 0]);
checkSame([1_000_000_000, 100, '1.25 GB', '1 GB'], [$package['quota_bytes'], $package['percent'], $package['used'], $package['quota']], 'a quota overrun stays at 100%');
$package = packageView(['name' => 'free', 'devices' => 0, 'max_devices' => 1, 'quota_mb' => 0, 'used_bytes' => 5, 'down_kbps' => 0, 'up_kbps' => 0]);
checkSame([false, 0], [$package['has_quota'], $package['percent']], 'no quota: no bar');

$errors = [
    ['not_found', 'device_not_found', 'device "x" not found', 'No such device.'],
    ['permission_denied', 'device_locked_by_admin', 'this device was disabled by the administrator', 'This device was disabled by the administrator; only the administrator can enable it again.'],
    ['permission_denied', 'package_devices_limit_reached', "the account's package allows 2 device(s)", "Your package allows no more devices (the account's package allows 2 device(s))."],
    ['unauthorized', 'too_many_attempts', 'too many wrong passwords, try again later', 'Too many attempts: sign-in for this account is locked for up to 15 minutes; try again later.'],
    ['validation_error', 'invalid_state', '--state must be "enable" or "disable"', '--state must be "enable" or "disable".'],
    ['db_error', 'insert_failed', "Duplicate entry 'pc' for key 'name'", 'A device with this name already exists.'],
    ['db_error', 'query_failed', 'MySQL server has gone away', 'The server could not complete this; please try again later.'],
];
foreach ($errors as [$code, $key, $msg, $text]) {
    checkSame($text, errorText(new ErrorInfo($code, $key, $msg)), "the words for $key");
}

// The answers that are not pages.
$qr = Page::content("\x89PNG", 'image/png');
checkSame(['Content-Type' => 'image/png'], $qr->headers(), 'an image');
$download = Page::download("[Interface]\n", 'text/plain; charset=utf-8', 'laptop.conf');
checkSame(['Content-Type' => 'text/plain; charset=utf-8', 'Content-Disposition' => 'attachment; filename="laptop.conf"'], $download->headers(), 'a download');
checkSame('attachment; filename="a__b_.conf"', Page::download('', 'text/plain', "a\"\nb;.conf")->headers()['Content-Disposition'], 'a file name cannot break its header');
checkSame(['Location' => '/devices'], Page::redirect('/devices')->headers(), 'a redirect');
checkSame(['Content-Type' => 'text/html; charset=utf-8'], Page::render('x.html.twig')->headers(), 'a page');
finish();
