<?php

declare(strict_types=1);

// Plain assertions for the web apps' tests: each failure is printed, and
// the script's exit status tells the runner whether all held.

// Installed, the tests sit in an app's directory and the shared code
// beside the apps; QUORIX_WEBAPP_SHARED then says where.
require_once (getenv('QUORIX_WEBAPP_SHARED') ?: dirname(__DIR__) . '/shared') . '/bootstrap.php';

final class Checks
{
    public static int $passed = 0;
    public static int $failed = 0;
}

function check(bool $held, string $what): void
{
    if ($held) {
        Checks::$passed++;
        return;
    }
    Checks::$failed++;
    fwrite(STDOUT, "FAILED: $what\n");
}

function checkSame(mixed $expected, mixed $actual, string $what): void
{
    check($expected === $actual, $what . ': expected ' . var_export($expected, true) . ', got ' . var_export($actual, true));
}

/** The BrokerError that `$run` throws; a failed check when it throws none. */
function brokerErrorOf(callable $run, string $what): ?\Quorix\Web\Broker\BrokerError
{
    try {
        $run();
    } catch (\Quorix\Web\Broker\BrokerError $e) {
        return $e;
    }
    check(false, "$what: no BrokerError was thrown");
    return null;
}

function finish(): never
{
    fwrite(STDOUT, sprintf("%d passed, %d failed\n", Checks::$passed, Checks::$failed));
    exit(Checks::$failed === 0 ? 0 : 1);
}
