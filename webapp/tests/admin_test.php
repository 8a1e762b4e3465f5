<?php

declare(strict_types=1);

// The administrators' panel as administrators go through it, page after
// page, against the real broker: the runner made the administrators and
// checks the database and the audit journal afterwards.
//
//   php admin_test.php APP_DIR ANA_PASSWORD BEN_PASSWORD BEN_SECRET CY_PASSWORD CY_SECRET
//
// ana has no second factor (this script turns it on and off again); ben and
// cy have one, with the secrets given; cy's code check is braked here.

require_once __DIR__ . '/lib.php';

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;

use function Quorix\Web\Frame\answer;
use function Quorix\Web\Frame\csrfToken;
use function Quorix\Web\Frame\renderOrPlain;
use function Quorix\Web\Frame\twigEnvironment;

[, $appDir, $anaPassword, $benPassword, $benSecret, $cyPassword, $cySecret] = $argv + array_fill(0, 7, '');
$routes = require $appDir . '/routes.php';
$app = new App('admin', twigEnvironment($appDir . '/templates'), BrokerClient::forApp('admin', 20.0));
$hostile = '<img src=x onerror=alert(1)>';
$_SERVER['REMOTE_ADDR'] = '192.0.2.9';
$_SERVER['HTTP_USER_AGENT'] = "Firefox $hostile";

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

/** A form sent from one of the panel's pages: it carries the session's token. */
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

function page(string $uri): string
{
    $page = visit('GET', $uri);
    checkSame(200, $page->status, "GET $uri");
    return shown($page);
}

/** Another browser: a session of its own, the current one kept as it is. */
function switchTo(string $sessionId): void
{
    session_write_close();
    $_SESSION = [];
    session_id($sessionId);
}

function signOut(): void
{
    if (session_status() === PHP_SESSION_ACTIVE) {
        post('/logout');
    }
}

function base32Decode(string $text): string
{
    $alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
    $bits = '';
    foreach (str_split(strtoupper(str_replace(' ', '', $text))) as $c) {
        $bits .= str_pad(decbin((int) strpos($alphabet, $c)), 5, '0', STR_PAD_LEFT);
    }
    $bytes = '';
    foreach (str_split(substr($bits, 0, intdiv(strlen($bits), 8) * 8), 8) as $byte) {
        $bytes .= chr(bindec($byte));
    }
    return $bytes;
}

/** The code an authenticator app shows for a secret, `$offset` steps from now. */
function totp(string $secret, int $offset = 0): string
{
    $hash = hash_hmac('sha1', pack('J', intdiv(time(), 30) + $offset), base32Decode($secret), true);
    $at = ord($hash[19]) & 0x0F;
    $number = ((ord($hash[$at]) & 0x7F) << 24) | (ord($hash[$at + 1]) << 16) | (ord($hash[$at + 2]) << 8) | ord($hash[$at + 3]);
    return sprintf('%06d', $number % 1000000);
}

/** Six digits no authenticator would accept for the secret now. */
function wrongCode(string $secret): string
{
    $valid = [totp($secret, -1), totp($secret), totp($secret, 1)];
    for ($n = 0; ; $n++) {
        $code = sprintf('%06d', $n);
        if (!in_array($code, $valid, true)) {
            return $code;
        }
    }
}

// Nobody signed in: every page sends to sign-in.
foreach (['/', '/account'] as $uri) {
    checkSame('303 /login?ended=required', where(visit('GET', $uri)), "$uri without a session");
}
check(str_contains(page('/login'), 'id="login-form"'), 'the sign-in form');

// The password step: a form of another site, a wrong password, a hostile
// name, then the right password.
checkSame(403, visit('POST', '/login', ['username' => 'ana', 'password' => $anaPassword])->status, 'sign-in without the form token');
$wrong = post('/login', ['username' => 'ana', 'password' => 'not-the-password']);
checkSame(401, $wrong->status, 'a wrong password');
check(str_contains(shown($wrong), 'Invalid username or password.'), 'its message');
$odd = post('/login', ['username' => $hostile, 'password' => 'x']);
checkSame(401, $odd->status, 'a name no administrator has');
check(str_contains(shown($odd), 'value="&lt;img src=x onerror=alert(1)&gt;"') && !str_contains(shown($odd), '<img'), 'the typed name comes back escaped');
checkSame(null, $_SESSION['operator'] ?? null, 'no one is signed in');

$before = session_id();
checkSame('303 /', where(post('/login', ['username' => 'ana', 'password' => $anaPassword])), 'the right password');
check(session_id() !== $before, 'a new session id at sign-in');
check(!str_contains(serialize($_SESSION), $anaPassword), 'the password is not kept');

// The dashboard: every card answered.
$dashboard = page('/');
foreach (['server', 'wireguard', 'alerts', 'notifications', 'traffic', 'backups'] as $card) {
    check(str_contains($dashboard, 'id="card-' . $card . '" class="card tile"'), "the $card card answered: " . (preg_match('/id="card-' . $card . '".*?<\/section>/s', $dashboard, $m) ? strip_tags($m[0]) : 'missing'));
}
check(str_contains($dashboard, 'id="wg-state" class="badge good">wg0 up<'), 'wg0 is up');
check(str_contains($dashboard, 'id="signed-in-as">ana<'), 'the page names the administrator');

// The account: no second factor yet; this sign-in is in the history, its
// browser's name escaped.
$account = page('/account');
check(str_contains($account, 'id="totp-start-form"'), 'the second factor can be set up');
check(preg_match('/<tr id="login-[0-9a-f-]{36}" class="current">.*?192\.0\.2\.9.*?France \(FR\).*?this session/s', $account) === 1, 'this sign-in is listed as this session, with its country');
check(str_contains($account, 'Firefox &lt;img src=x onerror=alert(1)&gt;') && !str_contains($account, '<img'), 'the User-Agent is shown escaped');

// Setting up the second factor: the secret and its address, a code that
// does not match, the right one; then switching it off with a code.
checkSame('303 /account#totp', where(post('/account/totp/start')), 'a new secret');
$account = page('/account');
preg_match('/<code id="totp-secret" class="secret">([A-Z2-7]{32})<\/code>/', $account, $m);
$secret = $m[1] ?? '';
check($secret !== '', 'the secret is shown: ' . $account);
check(str_contains($account, 'otpauth://totp/quorix:ana?algorithm=SHA1&amp;digits=6&amp;issuer=quorix&amp;period=30&amp;secret=' . $secret), 'and the address for the app');
check(!str_contains($account, 'totp-start-form'), 'one secret at a time');
post('/account/totp/confirm', ['code' => wrongCode($secret)]);
check(str_contains(page('/account'), 'The code does not match this secret'), 'a code of another secret is refused');
checkSame('303 /account', where(post('/account/totp/confirm', ['code' => totp($secret)])), 'the right code');
$account = page('/account');
check(str_contains($account, 'Two-factor authentication is on') && str_contains($account, 'id="totp-disable-form"'), 'the second factor is on');
check(!str_contains($account, $secret) && !str_contains(serialize($_SESSION), $secret), 'the secret is not shown or kept any more');
post('/account/totp/disable', ['code' => wrongCode($secret)]);
$account = page('/account');
check(str_contains($account, 'Invalid code.') && str_contains($account, 'id="totp-disable-form"'), 'a wrong code leaves it on');
post('/account/totp/disable', ['code' => totp($secret)]);
check(str_contains(page('/account'), 'id="totp-start-form"'), 'a right code turns it off');

// The code step: ben's password is right, then the code is asked for.
signOut();
checkSame('303 /login/code', where(post('/login', ['username' => 'ben', 'password' => $benPassword])), 'a password with a second factor');
checkSame('303 /login?ended=required', where(visit('GET', '/')), 'the password alone signs nobody in');
check(str_contains(page('/login/code'), 'id="code-form"'), 'the code form');
checkSame(400, post('/login/code', ['code' => '12345'])->status, 'five digits');
$refused = post('/login/code', ['code' => wrongCode($benSecret)]);
checkSame(401, $refused->status, 'a wrong code');
check(str_contains(shown($refused), 'Invalid code.'), 'its message');
$before = session_id();
checkSame('303 /', where(post('/login/code', ['code' => totp($benSecret)])), 'the right code');
check(session_id() !== $before, 'a new session id once the code is right');
check(str_contains(page('/'), 'id="signed-in-as">ben<'), 'ben is signed in');

// cy's code check is braked after five wrong codes, the right one included.
signOut();
checkSame('303 /login/code', where(post('/login', ['username' => 'cy', 'password' => $cyPassword])), 'cy\'s password');
for ($i = 0; $i < 5; $i++) {
    checkSame(401, post('/login/code', ['code' => wrongCode($cySecret)])->status, "wrong code $i");
}
$braked = post('/login/code', ['code' => totp($cySecret)]);
checkSame(429, $braked->status, 'the sixth code, a right one, is braked');
check(str_contains(shown($braked), 'Too many wrong codes: the code check of this administrator is locked for up to 15 minutes'), 'the brake is named: ' . strip_tags(shown($braked)));
checkSame('303 /login?ended=required', where(visit('GET', '/')), 'cy is not signed in');

// Two browsers of ana: the second ends the first's session.
signOut();
post('/login', ['username' => 'ana', 'password' => $anaPassword]);
$first = session_id();
switchTo('');
checkSame('303 /', where(post('/login', ['username' => 'ana', 'password' => $anaPassword])), 'ana in a second browser');
$second = session_id();
check($first !== $second && is_file(ini_get('session.save_path') . '/sess_' . $first), 'two live sessions');
$account = page('/account');
preg_match('/<tr id="login-([0-9a-f-]{36})" class="current">/', $account, $m);
$current = $m[1] ?? '';
post('/account/sessions/revoke', ['id' => $current]);
check(str_contains(page('/account'), 'This is the session you are using'), 'this session is not revoked from the list');
post('/account/sessions/revoke', ['id' => '00000000-0000-4000-8000-000000000000']);
check(str_contains(page('/account'), 'No such login in your history.'), 'a login of nobody\'s');
preg_match_all('/name="id" value="([0-9a-f-]{36})"/', $account, $m);
check(count($m[1]) >= 2, 'the other sign-ins can be ended');
foreach ($m[1] as $id) {
    checkSame('303 /account#logins', where(post('/account/sessions/revoke', ['id' => $id])), "revoke $id");
}
check(str_contains(page('/account'), 'The session was ended'), 'says so');
clearstatcache();
check(!is_file(ini_get('session.save_path') . '/sess_' . $first), 'the first browser\'s session file is gone');
switchTo($first);
checkSame('303 /login?ended=required', where(visit('GET', '/')), 'the first browser lands on sign-in');
switchTo($second);
checkSame(200, visit('GET', '/')->status, 'the second browser is still signed in');

// Refused forms change nothing.
checkSame(403, visit('POST', '/logout')->status, 'sign-out without the form token');
checkSame(403, visit('POST', '/account/totp/start', ['csrf' => 'forged'])->status, 'a forged token');
check(!isset($_SESSION['totp_enrolment']), 'no secret was made');

// Thirty minutes without a request end the session.
$_SESSION['operator']['last_seen'] = time() - 1801;
checkSame('303 /login?ended=expired', where(visit('GET', '/account')), 'an idle session');
checkSame('303 /login?ended=required', where(visit('GET', '/')), 'stays ended');
check(str_contains(page('/login?ended=expired'), 'after 30 minutes without activity'), 'and says why');
finish();
