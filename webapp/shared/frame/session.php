<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

/** A session lives as long as the portal's session token. */
const SESSION_LIFETIME = 43200;

/**
 * Starts the session with its files in the app's own sessions/ directory,
 * where `loginHistory revoke` finds them. Debian's cron cleaner only knows
 * its own directory, so this one collects its expired files itself.
 */
function startSession(string $sessionsDir, string $cookieName): void
{
    if (session_status() === PHP_SESSION_ACTIVE) {
        return;
    }
    $settings = [
        'save_path' => $sessionsDir,
        'name' => $cookieName,
        'use_strict_mode' => '1',
        'use_only_cookies' => '1',
        'use_trans_sid' => '0',
        'cookie_lifetime' => '0',
        'cookie_path' => '/',
        'cookie_secure' => '1',
        'cookie_httponly' => '1',
        'cookie_samesite' => 'Strict',
        'gc_maxlifetime' => (string) SESSION_LIFETIME,
        'gc_probability' => '1',
        'gc_divisor' => '100',
    ];
    if (!session_start($settings)) {
        throw new \RuntimeException('the session could not be started');
    }
}

/** A new id at sign-in, so an id planted before it is worth nothing. */
function renewSessionId(): void
{
    if (!session_regenerate_id(true)) {
        throw new \RuntimeException('the session id could not be renewed');
    }
    unset($_SESSION[CSRF_KEY]);
}

/** Ends the session for good: its file, its data and the browser's cookie. */
function endSession(): void
{
    $_SESSION = [];
    if (session_status() !== PHP_SESSION_ACTIVE) {
        return;
    }
    $cookie = session_get_cookie_params();
    $name = session_name();
    session_destroy();
    if (is_string($name) && !headers_sent()) {
        setcookie($name, '', [
            'expires' => 1,
            'path' => $cookie['path'],
            'secure' => $cookie['secure'],
            'httponly' => $cookie['httponly'],
            'samesite' => $cookie['samesite'],
        ]);
    }
}
