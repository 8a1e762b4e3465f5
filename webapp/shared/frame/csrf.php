<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

const CSRF_KEY = 'csrf_token';
const CSRF_FIELD = 'csrf';

final class CsrfRefused extends \RuntimeException
{
}

/** The session's token, made on first use; every form carries it. */
function csrfToken(): string
{
    if (!is_string($_SESSION[CSRF_KEY] ?? null)) {
        $_SESSION[CSRF_KEY] = bin2hex(random_bytes(32));
    }
    return $_SESSION[CSRF_KEY];
}

/**
 * Refuses a POST whose form does not carry this session's token. A session
 * without a token yet has issued no form, so nothing it posts is accepted.
 *
 * @param array<mixed> $form
 */
function checkCsrf(string $method, array $form): void
{
    if ($method !== 'POST') {
        return;
    }
    $expected = $_SESSION[CSRF_KEY] ?? null;
    $given = $form[CSRF_FIELD] ?? null;
    if (!is_string($expected) || !is_string($given) || !hash_equals($expected, $given)) {
        throw new CsrfRefused('the form has expired or did not come from this site; reload the page and try again');
    }
}
