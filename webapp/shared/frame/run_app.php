<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Broker\BrokerError;
use Twig\Environment;

/** What a handler works with: the app's templates and its broker. */
final class App
{
    public function __construct(
        public readonly string $name,
        public readonly Environment $twig,
        public readonly BrokerClient $broker,
    ) {
    }
}

/**
 * The front controller's whole work: headers, session, the CSRF check of
 * every POST, one handler, and one error page for whatever fails.
 *
 * @param array<string, string> $routes
 */
function runApp(string $appDir, string $name, array $routes): void
{
    register_shutdown_function(answerFatalErrors(...));
    sendSecurityHeaders();
    $app = new App($name, twigEnvironment($appDir . '/templates'), BrokerClient::forApp($name));
    emit($app->twig, answer($app, $appDir, $routes));
}

/** @param array<string, string> $routes */
function answer(App $app, string $appDir, array $routes): Page
{
    try {
        startSession($appDir . '/sessions', 'quorix_' . $app->name);
        $request = Request::fromGlobals();
        checkCsrf($request->method, $request->form);
        $file = route($routes, $request->method, $request->path);
        if ($file === null) {
            return errorPage('Page not found', 'There is no page at this address.', 404);
        }
        $handler = require $appDir . '/handlers/' . $file;
        return $handler($request, $app);
    } catch (BrokerError $e) {
        return brokerErrorPage($e);
    } catch (CsrfRefused $e) {
        return errorPage('The form was refused', $e->getMessage(), 403);
    } catch (\Throwable $e) {
        error_log('quorix webapp: ' . $e::class . ': ' . $e->getMessage());
        return errorPage('Something went wrong', 'The server could not complete this request; please try again later.', 500);
    }
}

/**
 * A fatal error (memory, time) cannot be caught; when it struck before
 * anything was sent, the visitor still gets a line instead of a blank page.
 */
function answerFatalErrors(): void
{
    $error = error_get_last();
    if ($error === null || !($error['type'] & (E_ERROR | E_CORE_ERROR | E_COMPILE_ERROR))) {
        return;
    }
    if (!headers_sent()) {
        http_response_code(500);
        header('Content-Type: text/plain; charset=utf-8');
    }
    echo PLAIN_FAILURE;
}

function emit(Environment $twig, Page $page): void
{
    http_response_code($page->status);
    foreach ($page->headers() as $name => $value) {
        header($name . ': ' . $value);
    }
    if ($page->location !== null) {
        return;
    }
    echo $page->body ?? renderOrPlain($twig, $page);
}
