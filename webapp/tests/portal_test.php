<?php

declare(strict_types=1);

// The customer space as a visitor goes through it, page after page in one
// session, against the real broker: the runner made the accounts and
// checks the database afterwards.
//
//   php portal_test.php APP_DIR ALICE_PASSWORD CAROL_PASSWORD DAVE_PASSWORD DESK_CONFIG_FILE
//
// alice has the package "duo" (two devices) and the device "desk"; bob owns
// "bobphone"; carol's sign-in is braked here; dave has no package.

require_once __DIR__ . '/lib.php';

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;

use function Quorix\Web\Frame\answer;
use function Quorix\Web\Frame\csrfToken;
use function Quorix\Web\Frame\renderOrPlain;
use function Quorix\Web\Frame\twigEnvironment;

[, $appDir, $alicePassword, $carolPassword, $davePassword, $deskConfig] = $argv + array_fill(0, 6, '');
$deskConfig = (string) file_get_contents($deskConfig);
$routes = require $appDir . '/routes.php';
$app = new App('portal', twigEnvironment($appDir . '/templates'), BrokerClient::forApp('portal', 20.0));
$_SERVER['REMOTE_ADDR'] = '192.0.2.9';

/** @param array<string, mixed> $fields */
function visit(string $method, string $uri, array $fields = []): Page
{
    global $app, $appDir, $routes;
    $_SERVER['REQUEST_METHOD'] = $method;
    $_SERVER['REQUEST_URI'] = $uri;
    parse_str((string) parse_url($uri, PHP_URL_QUERY), $_GET);
    $_POST = $method === 'POST' ? $fields : [];
    return answer($app, $appDir, $routes);
}

/** A form sent from one of the app's pages: it carries the session's token. */
function post(string $uri, array $fields = []): Page
{
    if (session_status() !== PHP_SESSION_ACTIVE) {
        visit('GET', '/login');
    }
    return visit('POST', $uri, $fields + ['csrf' => csrfToken()]);
}

function shown(Page $page): string
{
    global $app;
    return $page->template === null ? (string) $page->body : renderOrPlain($app->twig, $page);
}

function where(Page $page): string
{
    return $page->status . ' ' . ($page->location ?? '');
}

/** The devices page, after following a redirect to it. */
function devicesPage(): string
{
    $page = visit('GET', '/devices');
    checkSame(200, $page->status, 'the devices page');
    return shown($page);
}

function signIn(string $account, string $password): void
{
    visit('POST', '/logout', ['csrf' => session_status() === PHP_SESSION_ACTIVE ? csrfToken() : '']);
    checkSame('303 /devices', where(post('/login', ['account' => $account, 'password' => $password])), "$account signs in");
}

$hostile = '<img src=x onerror=alert(1)>';

// Nobody signed in: every private page sends to sign-in.
foreach (['/devices', '/package', '/password', '/devices/config?name=desk', '/devices/qr?name=desk'] as $uri) {
    checkSame('303 /login?ended=required', where(visit('GET', $uri)), "$uri without a session");
}

// Sign-in: a form of another site, a wrong password, a name no account can
// have, then the brake of five wrong passwords.
visit('GET', '/login');
checkSame(403, visit('POST', '/login', ['account' => 'alice', 'password' => $alicePassword])->status, 'sign-in without the form token');
$wrong = post('/login', ['account' => 'alice', 'password' => 'not-the-password']);
checkSame(401, $wrong->status, 'a wrong password');
check(str_contains(shown($wrong), 'Invalid username or password.'), 'its message');
$odd = post('/login', ['account' => $hostile, 'password' => 'x']);
checkSame(401, $odd->status, 'a name no account can have');
check(str_contains(shown($odd), 'value="&lt;img src=x onerror=alert(1)&gt;"') && !str_contains(shown($odd), '<img'), 'the typed name comes back escaped');
for ($i = 1; $i <= 5; $i++) {
    post('/login', ['account' => 'carol', 'password' => "wrong-$i"]);
}
$braked = post('/login', ['account' => 'carol', 'password' => $carolPassword]);
checkSame(429, $braked->status, 'the sixth attempt, right password, is braked');
check(str_contains(shown($braked), 'Too many attempts: sign-in for this account is locked for up to 15 minutes; try again later.'), 'the brake is named: ' . shown($braked));
checkSame(null, $_SESSION['customer'] ?? null, 'no one is signed in');

$before = session_id();
checkSame('303 /devices', where(post('/login', ['account' => 'alice', 'password' => $alicePassword])), 'the right password');
check(session_id() !== $before, 'a new session id at sign-in');
check(!str_contains(serialize($_SESSION), $alicePassword), 'the password is not kept');
check(str_contains(devicesPage(), 'id="device-desk"'), 'the device made for alice is listed');
check(!str_contains(devicesPage(), 'bobphone'), 'bob\'s device is not');

// Devices: create, refuse, rename, disable and enable, delete.
checkSame('303 /devices', where(post('/devices/create', ['name' => 'laptop'])), 'create');
$list = devicesPage();
check(str_contains($list, 'Device &quot;laptop&quot; created') && str_contains($list, 'id="device-laptop"'), 'laptop is created and listed');
check(!str_contains(devicesPage(), 'created'), 'the message is shown once');

checkSame(403, visit('POST', '/devices/create', ['name' => 'sneaky'])->status, 'create without the form token');
checkSame(403, visit('POST', '/devices/delete', ['name' => 'laptop', 'csrf' => 'forged'])->status, 'delete with a forged token');
$list = devicesPage();
check(!str_contains($list, 'sneaky') && str_contains($list, 'id="device-laptop"'), 'a refused form changed nothing');

post('/devices/create', ['name' => 'third']);
check(str_contains(devicesPage(), "Your package allows no more devices (the account&#039;s package allows 2 device(s))."), 'the package\'s device cap');
post('/devices/create', ['name' => $hostile]);
$list = devicesPage();
check(str_contains($list, 'Invalid device name'), 'a hostile name is refused');
check(!str_contains($list, '<img'), 'and never reaches the page as markup');
check(!str_contains(shown(visit('GET', '/devices/rename?name=' . rawurlencode($hostile))), '<img'), 'the rename page escapes the name it is given');

checkSame('303 /devices/rename?name=laptop', where(post('/devices/rename', ['name' => 'laptop', 'to' => 'bad name'])), 'a refused rename stays on its form');
check(str_contains(shown(visit('GET', '/devices/rename?name=laptop')), 'Invalid device name'), 'with the reason');
checkSame('303 /devices', where(post('/devices/rename', ['name' => 'laptop', 'to' => 'tablet'])), 'rename');
$list = devicesPage();
check(str_contains($list, 'id="device-tablet"') && !str_contains($list, 'id="device-laptop"'), 'renamed: ' . $list);

post('/devices/state', ['name' => 'tablet', 'state' => 'disable']);
$list = devicesPage();
check(str_contains($list, 'Device &quot;tablet&quot; disabled.') && str_contains($list, 'disabled by you'), 'disabled by the customer');
post('/devices/state', ['name' => 'tablet', 'state' => 'Enable']);
check(str_contains(devicesPage(), '--state must be'), 'a state the command does not know');
post('/devices/state', ['name' => 'tablet', 'state' => 'enable']);
check(str_contains(devicesPage(), 'Device &quot;tablet&quot; enabled.'), 'enabled again');

$confirm = shown(visit('GET', '/devices/delete?name=tablet'));
check(str_contains($confirm, 'id="delete-form"') && str_contains($confirm, 'name="name" value="tablet"'), 'deleting asks first');
check(str_contains(devicesPage(), 'id="device-tablet"'), 'asking deletes nothing');
post('/devices/delete', ['name' => 'tablet']);
$list = devicesPage();
check(str_contains($list, 'Device &quot;tablet&quot; deleted.') && !str_contains($list, 'id="device-tablet"'), 'deleted');
post('/devices/create', ['name' => 'bobphone']);
check(str_contains(devicesPage(), 'A device with this name already exists.'), 'names are unique across accounts');

// Another account's device is no device at all.
foreach (['/devices/config?name=bobphone', '/devices/qr?name=bobphone', '/devices/config/download?name=bobphone'] as $uri) {
    $page = visit('GET', $uri);
    checkSame(404, $page->status, "$uri of another account");
    check(str_contains(shown($page), 'No such device.') && !str_contains(shown($page), 'PrivateKey'), "$uri shows nothing of it");
}
foreach ([['/devices/delete', []], ['/devices/state', ['state' => 'disable']], ['/devices/rename', ['to' => 'mine']]] as [$uri, $more]) {
    post($uri, ['name' => 'bobphone'] + $more);
    check(str_contains(shown(visit('GET', $uri === '/devices/rename' ? '/devices/rename?name=bobphone' : '/devices')), 'No such device.'), "$uri of another account");
}

// The configuration: the page, the download, the QR code.
$page = visit('GET', '/devices/config?name=desk');
checkSame(200, $page->status, 'the configuration page');
check(str_contains(shown($page), 'PrivateKey = ') && str_contains(shown($page), 'src="/devices/qr?name=desk"'), 'it shows the text and the code');
$download = visit('GET', '/devices/config/download?name=desk');
checkSame(['Content-Type' => 'text/plain; charset=utf-8', 'Content-Disposition' => 'attachment; filename="desk.conf"'], $download->headers(), 'the download\'s headers');
check($deskConfig === $download->body, 'the download is what `device config` prints: ' . json_encode([$deskConfig, $download->body]));
$qr = visit('GET', '/devices/qr?name=desk');
checkSame(['Content-Type' => 'image/png'], $qr->headers(), 'the QR code\'s type');
check(str_starts_with((string) $qr->body, "\x89PNG\r\n\x1a\n") && getimagesizefromstring((string) $qr->body) !== false, 'a PNG image');

// The package.
$package = shown(visit('GET', '/package'));
check(str_contains($package, '<dd id="package-devices">1 of 2</dd>'), 'devices used of the package\'s: ' . $package);
check(preg_match('/<meter id="quota-meter" min="0" max="1000000000"[^>]* value="0"/', $package) === 1, 'the quota as a bar');
check(str_contains($package, '<dd id="package-down">10 Mbit/s</dd>'), 'the speed cap');

// The session ends with its token: a forged one, an expired one.
$_SESSION['customer']['token'] .= 'x';
checkSame('303 /login?ended=expired', where(visit('GET', '/devices')), 'a token the server does not accept');
checkSame(null, $_SESSION['customer'] ?? null, 'ends the session');
check(str_contains(shown(visit('GET', '/login?ended=expired')), 'Your session has ended'), 'and says so');
signIn('alice', $alicePassword);
$_SESSION['customer']['expires_at'] = time() - 1;
checkSame('303 /login?ended=expired', where(visit('GET', '/devices')), 'a session past its 12 hours');
checkSame('303 /login?ended=required', where(visit('GET', '/devices')), 'stays ended');

// A new password, shown once and kept nowhere.
signIn('alice', $alicePassword);
checkSame(403, visit('POST', '/password')->status, 'a reset without the form token');
$reset = post('/password');
preg_match('/<code id="new-password" class="secret">([A-Za-z0-9]+)<\/code>/', shown($reset), $m);
$newPassword = $m[1] ?? '';
check(strlen($newPassword) >= 23 && str_contains(shown($reset), 'Store it now'), 'the new password, once: ' . shown($reset));
check(!str_contains(serialize($_SESSION), $newPassword), 'not kept in the session');
check(!str_contains(shown(visit('GET', '/password')), $newPassword), 'not shown again');

// Sign-out: only by this site's form; then nothing private is left.
checkSame(403, visit('POST', '/logout')->status, 'sign-out without the form token');
checkSame(200, visit('GET', '/devices')->status, 'still signed in');
checkSame('303 /login?ended=signed_out', where(post('/logout')), 'sign-out');
checkSame('303 /login?ended=required', where(visit('GET', '/devices')), 'the devices are gone with the session');
checkSame(401, post('/login', ['account' => 'alice', 'password' => $alicePassword])->status, 'the old password no longer works');
signIn('alice', $newPassword);

// An account without a package.
signIn('dave', $davePassword);
$package = shown(visit('GET', '/package'));
check(str_contains($package, 'id="no-package"') && !str_contains($package, '<meter'), 'no package');
check(str_contains(devicesPage(), 'id="no-devices"'), 'no devices yet');
finish();
