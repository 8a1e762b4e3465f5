<?php

declare(strict_types=1);

// Going through the administrators' panel in one PHP process, as a browser
// would: requests with the session's cookie, forms with its token.
//
// The script sets $appDir first, then requires this file.

require_once __DIR__ . '/lib.php';

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;

use function Quorix\Web\Frame\answer;
use function Quorix\Web\Frame\csrfToken;
use function Quorix\Web\Frame\renderOrPlain;
use function Quorix\Web\Frame\twigEnvironment;

$routes = require $appDir . '/routes.php';
$app = new App('admin', twigEnvironment($appDir . '/templates'), BrokerClient::forApp('admin', 60.0));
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

/** The element of that id in a page, with what it holds ('' when absent). */
function element(string $html, string $id): string
{
    $at = strpos($html, 'id="' . $id . '"');
    if ($at === false) {
        return '';
    }
    $start = (int) strrpos(substr($html, 0, $at), '<');
    preg_match('/^<([a-z0-9]+)/', substr($html, $start), $tag);
    $end = strpos($html, '</' . ($tag[1] ?? 'p') . '>', $at);
    return substr($html, $start, ($end === false ? strlen($html) : $end) - $start);
}

function signIn(string $username, string $password): void
{
    checkSame('303 /', where(post('/login', ['username' => $username, 'password' => $password])), "$username signs in");
}
