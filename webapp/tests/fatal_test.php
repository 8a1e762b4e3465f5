<?php

declare(strict_types=1);

// A page that dies of a fatal error still answers a line, not a blank page.
// Run as the front controller runs: the whole request through runApp().

require_once __DIR__ . '/lib.php';

use function Quorix\Web\Frame\runApp;

$appDir = $argv[1] ?? '';
ini_set('memory_limit', '16M');
ini_set('log_errors', '0');
$_SERVER['REQUEST_METHOD'] = 'GET';
$_SERVER['REQUEST_URI'] = '/exhaust';
// This runs before the frame's handler: it catches what that one prints,
// with a checker registered during shutdown, so it runs last.
register_shutdown_function(static fn () => ob_start() && register_shutdown_function(static function (): void {
    $shown = ob_get_clean();
    check(str_contains((string) $shown, 'Something went wrong on the server'), 'the fatal error\'s answer: ' . $shown);
    finish();
}));
runApp($appDir, 'portal', require $appDir . '/routes.php');
check(false, 'the handler returned');
