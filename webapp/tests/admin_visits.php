<?php

declare(strict_types=1);

// Visiting the administrators' panel in one PHP process: each request goes
// through the app's front door (routes, CSRF check, session), as a browser
// would send it from the address in $_SERVER['REMOTE_ADDR'].

require_once __DIR__ . '/lib.php';

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;

use function Quorix\Web\Frame\answer;
use function Quorix\Web\Frame\csrfToken;
use function Quorix\Web\Frame\renderOrPlain;
use function Quorix\Web\Frame\twigEnvironment;

final class Panel
{
    public static App $app;
    public static string $dir;
    /** @var array<string, string> */
    public static array $routes;
}

function openPanel(string $appDir, string $visitorIp): void
{
    Panel::$dir = $appDir;
    Panel::$routes = require $appDir . '/routes.php';
    Panel::$app = new App('admin', twigEnvironment($appDir . '/templates'), BrokerClient::forApp('admin', 30.0));
    $_SERVER['REMOTE_ADDR'] = $visitorIp;
    $_SERVER['HTTP_USER_AGENT'] = 'panel test';
}

/** @param array<string, mixed> $fields */
function visit(string $method, string $uri, array $fields = []): Page
{
    $_SERVER['REQUEST_METHOD'] = $method;
    $_SERVER['REQUEST_URI'] = $uri;
    parse_str((string) parse_url($uri, PHP_URL_QUERY), $_GET);
    $_POST = $method === 'POST' ? $fields : [];
    return answer(Panel::$app, Panel::$dir, Panel::$routes);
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
    return $page->template === null ? (string) $page->body : renderOrPlain(Panel::$app->twig, $page);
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

function signIn(string $username, string $password): void
{
    checkSame('303 /', where(post('/login', ['username' => $username, 'password' => $password])), "$username signs in");
}

/** The page's text from the element with this id on, up to its section's end; '' when missing. */
function partOf(string $html, string $id): string
{
    $at = strpos($html, 'id="' . $id . '"');
    if ($at === false) {
        return '';
    }
    $end = strpos($html, '</section>', $at);
    return substr($html, $at, ($end === false ? strlen($html) : $end) - $at);
}
