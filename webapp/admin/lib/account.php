<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

/**
 * The secret waiting for its first code, as this session holds it.
 *
 * @return array{secret: string, uri: string}|null
 */
function enrolment(): ?array
{
    $held = $_SESSION[ENROLMENT_KEY] ?? null;
    return is_array($held) && is_string($held['secret'] ?? null) && is_string($held['uri'] ?? null)
        ? ['secret' => $held['secret'], 'uri' => $held['uri']] : null;
}

/**
 * The rows of `loginHistory list` as the account page shows them.
 *
 * @param list<array<string, mixed>> $rows
 * @return list<array<string, mixed>>
 */
function accountLogins(array $rows, int $now): array
{
    return array_map(static function (array $row) use ($now): array {
        $at = timeOf($row['created_at'] ?? null);
        $current = ($row['is_current'] ?? false) === true;
        $revoked = ($row['revoked'] ?? false) === true;
        return [
            'id' => (string) ($row['id'] ?? ''),
            'when' => $at > 0 ? gmdate('Y-m-d H:i', $at) . ' UTC' : '',
            'ago' => $at > 0 ? ago($at, $now) : '',
            'ip' => (string) ($row['ip'] ?? ''),
            'country' => countryOf($row),
            'browser' => ($row['user_agent'] ?? '') === '' ? 'unknown' : (string) $row['user_agent'],
            'current' => $current,
            'revoked' => $revoked,
            'state' => $current ? 'this session' : ($revoked ? 'ended' : 'may still be signed in'),
        ];
    }, $rows);
}
