<?php

declare(strict_types=1);

namespace Quorix\Web\Portal;

use Quorix\Web\Broker\ErrorInfo;

const WRONG_CREDENTIALS = 'Invalid username or password.';
const LOCKED_OUT = 'Too many attempts: sign-in for this account is locked for up to 15 minutes; try again later.';

/** Why a visitor is back at sign-in, by the reason the redirect names. */
const ENDED = [
    'expired' => 'Your session has ended (a session lasts at most 12 hours); please sign in again.',
    'signed_out' => 'You have signed out.',
    'closed' => 'Your account is not available any more; please contact the administrator.',
    'required' => 'Please sign in to continue.',
];

/** A command's error in a customer's words; the server's own message otherwise. */
function errorText(ErrorInfo $error): string
{
    return match ($error->key) {
        'device_not_found' => 'No such device.',
        'invalid_name' => 'Invalid device name: use 1 to 50 letters, digits, "-" or "_".',
        'device_already_exists' => 'A device with this name already exists.',
        'package_devices_limit_reached' => 'Your package allows no more devices (' . $error->msg . ').',
        'account_quota_reached' => 'Your account has used its monthly traffic quota: no new device can be added this month.',
        'device_locked_by_admin' => 'This device was disabled by the administrator; only the administrator can enable it again.',
        'device_quota_reached' => 'This device is over its monthly traffic quota; it cannot be enabled again this month.',
        'subnet_full' => 'No free address is left on the server; please contact the administrator.',
        'invalid_credentials' => WRONG_CREDENTIALS,
        'too_many_attempts' => LOCKED_OUT,
        default => $error->code === 'db_error' ? databaseText($error) : sentence($error->msg),
    };
}

/**
 * The database's own text is for the operator. The one a customer causes,
 * a name taken (by any account: names are unique), is said in their words.
 */
function databaseText(ErrorInfo $error): string
{
    if ($error->key === 'insert_failed' && str_contains($error->msg, 'Duplicate entry')) {
        return 'A device with this name already exists.';
    }
    return 'The server could not complete this; please try again later.';
}

function sentence(string $text): string
{
    $text = ucfirst(trim($text));
    return $text === '' || str_ends_with($text, '.') ? $text : $text . '.';
}
