<?php

declare(strict_types=1);

// The panel's devices, accounts and packages as an administrator goes
// through them, against the real broker: the runner made the data and
// checks the database and the audit journal afterwards.
//
//   php admin_devices_test.php APP_DIR ANA_PASSWORD devices|accounts
//
// devices: the packages "duo" (2 devices), the accounts zoe (duo) and max
// (none), the devices desk (zoe) and tablet (max).

require_once __DIR__ . '/lib.php';

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;

use function Quorix\Web\Frame\answer;
use function Quorix\Web\Frame\csrfToken;
use function Quorix\Web\Frame\renderOrPlain;
use function Quorix\Web\Frame\twigEnvironment;

[, $appDir, $anaPassword, $part] = $argv + array_fill(0, 4, '');
$routes = require $appDir . '/routes.php';
$app = new App('admin', twigEnvironment($appDir . '/templates'), BrokerClient::forApp('admin', 20.0));
$hostile = '<img src=x onerror=alert(1)>';
$_SERVER['REMOTE_ADDR'] = '192.0.2.9';
$_SERVER['HTTP_USER_AGENT'] = 'Firefox';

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

/** The names of the device rows a list page shows, in order. */
function deviceNames(string $html): array
{
    preg_match_all('/<tr id="device-([^"]+)"/', $html, $m);
    return $m[1];
}

/** A refused form: its status, and its message beside it (by the element id). */
function refused(Page $page, int $status, string $id, string $message, string $what): void
{
    checkSame($status, $page->status, $what);
    $html = shown($page);
    check(preg_match('/id="' . $id . '"[^>]*>([^<]*)</', $html, $m) === 1 && html_entity_decode($m[1], ENT_QUOTES) === $message,
        "$what: \"$message\" beside the form, got " . ($m[1] ?? strip_tags($html)));
}

// Nobody signed in: the sections send to sign-in.
foreach (['/devices', '/accounts', '/packages'] as $uri) {
    checkSame('303 /login?ended=required', where(visit('GET', $uri)), "$uri without a session");
}
visit('GET', '/login');
checkSame('303 /', where(post('/login', ['username' => 'ana', 'password' => $anaPassword])), 'ana signs in');

if ($part === 'devices') {
    require __DIR__ . '/admin_devices_part.php';
} else {
    require __DIR__ . '/admin_accounts_part.php';
}
finish();
