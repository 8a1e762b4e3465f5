<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

use Quorix\Web\Broker\ErrorInfo;

const WRONG_CREDENTIALS = 'Invalid username or password.';
const WRONG_CODE = 'Invalid code.';
const CODES_LOCKED = 'Too many wrong codes: the code check of this administrator is locked for up to 15 minutes; try again later.';

/** Why a visitor is back at sign-in, by the reason the redirect names. */
const ENDED = [
    'expired' => 'Your session ended after 30 minutes without activity; please sign in again.',
    'signed_out' => 'You have signed out.',
    'required' => 'Please sign in to continue.',
    'code_expired' => 'The code was not entered in time; please sign in again.',
];

/** A command's error in the panel's words; the server's own message otherwise. */
function errorText(ErrorInfo $error): string
{
    return match ($error->key) {
        'invalid_credentials' => WRONG_CREDENTIALS,
        'invalid_code' => str_contains($error->msg, '6 digits') ? 'Enter the 6-digit code from your authenticator app.'
            : ($error->msg === 'the code does not match this secret' ? 'The code does not match this secret: check the app\'s clock and the secret you entered.' : WRONG_CODE),
        'too_many_attempts' => CODES_LOCKED,
        'totp_already_enabled' => 'Two-factor authentication is already on: turn it off first.',
        default => $error->code === 'db_error' ? 'The server could not complete this; please try again later.' : sentence($error->msg),
    };
}

/** The HTTP status a refused sign-in step answers. */
function signInStatus(?ErrorInfo $error): int
{
    return match ($error?->key) {
        'too_many_attempts' => 429,
        'invalid_credentials', 'invalid_code' => $error->code === 'validation_error' ? 400 : 401,
        'password_required', 'username_required' => 400,
        default => 500,
    };
}

function sentence(string $text): string
{
    $text = ucfirst(trim($text));
    return $text === '' || str_ends_with($text, '.') ? $text : $text . '.';
}
