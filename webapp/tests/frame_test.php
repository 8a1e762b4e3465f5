<?php

declare(strict_types=1);

// The page frame as an app runs it: the app directory is laid out as
// installed (handlers/, templates/, sessions/), given on the command line.

require_once __DIR__ . '/lib.php';

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;

use function Quorix\Web\Frame\answer;
use function Quorix\Web\Frame\csrfToken;
use function Quorix\Web\Frame\renderOrPlain;
use function Quorix\Web\Frame\renewSessionId;
use function Quorix\Web\Frame\securityHeaders;
use function Quorix\Web\Frame\startSession;
use function Quorix\Web\Frame\twigEnvironment;

$appDir = $argv[1] ?? '';
$routes = require $appDir . '/routes.php';
$app = new App('portal', twigEnvironment($appDir . '/templates'), BrokerClient::forApp('portal'));

/** @param array<string, string> $fields */
function visit(string $method, string $uri, array $fields = []): Page
{
    global $app, $appDir, $routes;
    $_SERVER['REQUEST_METHOD'] = $method;
    $_SERVER['REQUEST_URI'] = $uri;
    parse_str((string) parse_url($uri, PHP_URL_QUERY), $_GET);
    $_POST = $method === 'POST' ? $fields : [];
    return answer($app, $appDir, $routes);
}

function shown(Page $page): string
{
    global $app;
    return renderOrPlain($app->twig, $page);
}

// A hostile value is escaped wherever it lands.
$hostile = '<img src=x onerror=alert(1)>"\'&';
$hello = shown(visit('GET', '/hello?name=' . rawurlencode($hostile)));
check(str_contains($hello, 'Hello &lt;img src=x onerror=alert(1)&gt;&quot;&#039;&amp;'), 'the name is escaped: ' . $hello);
check(!str_contains($hello, '<img'), 'no tag of the visitor reaches the page');
check(!preg_match('/<script|<style|\sstyle=|\son\w+=/i', shown(visit('GET', '/hello?name=Ann'))), 'no inline script or style in the layout');

// The session: its file in the app's sessions/, its cookie locked down.
startSession($appDir . '/sessions', 'quorix_portal');
$cookie = session_get_cookie_params();
checkSame([true, true, 'Strict', 0], [$cookie['secure'], $cookie['httponly'], $cookie['samesite'], $cookie['lifetime']], 'cookie flags');
checkSame('1', ini_get('session.use_strict_mode'), 'strict mode');
checkSame(1, preg_match('/^[A-Za-z0-9,-]{16,128}$/', session_id()), 'the id has the form the login history records');
session_write_close();
check(is_file($appDir . '/sessions/sess_' . session_id()), 'the session file is in the app\'s sessions directory');
session_start();

// CSRF: only this session's current token lets a POST through.
$token = csrfToken();
checkSame($token, csrfToken(), 'one token per session');
$posts = [
    'no token' => [[], 403],
    'empty token' => [['csrf' => ''], 403],
    'another token' => [['csrf' => bin2hex(random_bytes(32))], 403],
    'token cut short' => [['csrf' => substr($token, 0, 63)], 403],
    'token as a list' => [['csrf' => [$token]], 403],
];
foreach ($posts as $name => [$fields, $status]) {
    unset($_SESSION['saved']);
    $page = visit('POST', '/save', $fields + ['value' => 'x']);
    checkSame($status, $page->status, "$name: the status");
    check(!isset($_SESSION['saved']), "$name: the handler did not run");
    check(str_contains(shown($page), 'The form was refused'), "$name: the refusal page");
}
$page = visit('POST', '/save', ['csrf' => $token, 'value' => 'kept']);
checkSame([303, '/hello', 'kept'], [$page->status, $page->location, $_SESSION['saved'] ?? null], 'the right token passes');

renewSessionId();
checkSame(403, visit('POST', '/save', ['csrf' => $token])->status, 'the token before sign-in is void after it');
check(csrfToken() !== $token, 'a new token after the session id changed');

// Failures become pages with a status, never a blank answer.
$down = visit('GET', '/down');
checkSame(502, $down->status, 'a broker that is not there');
check(str_contains(shown($down), 'The server is not available'), 'its page: ' . shown($down));
checkSame(404, visit('GET', '/nowhere')->status, 'an unknown path');
checkSame(404, visit('DELETE', '/hello')->status, 'an unknown method');

checkSame(
    "default-src 'self'; frame-ancestors 'none'",
    securityHeaders()['Content-Security-Policy'] ?? null,
    'the content security policy'
);
checkSame(['nosniff', 'same-origin'], [securityHeaders()['X-Content-Type-Options'] ?? null, securityHeaders()['Referrer-Policy'] ?? null], 'the other headers');
finish();
