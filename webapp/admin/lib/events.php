<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

require_once __DIR__ . '/admin.php';

use Quorix\Web\Broker\Envelope;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

/** A refused command in the panel's words. */
function eventsRefusal(Envelope $envelope): string
{
    return $envelope->error === null ? 'The server did not answer; please try again.' : errorText($envelope->error);
}

function eventsStatus(Envelope $envelope): int
{
    return match ($envelope->error?->code) {
        'validation_error' => 400,
        'permission_denied' => 403,
        'not_found' => 404,
        default => 500,
    };
}

/** The administrator's own inbox, as the notification commands name it. */
function inbox(Operator $operator): array
{
    return ['--panel=admin', '--username=' . $operator->username];
}

/**
 * The events page: five requests whatever the number of rows. A form whose
 * command was refused comes back with the message beside it and what was
 * typed (secrets excepted) still in it.
 *
 * @param array{form?: string, error?: string, typed?: array<string, mixed>} $refused
 */
function eventsPage(App $app, Request $request, Operator $operator, array $refused = [], int $status = 200): Page
{
    $alerts = command($app, $request, $operator, ['alert', 'list']);
    $notifications = command($app, $request, $operator, array_merge(['notification', 'list'], inbox($operator)));
    $webhooks = command($app, $request, $operator, ['webhook', 'list']);
    $types = command($app, $request, $operator, ['webhook', 'eventTypes']);
    $smtp = command($app, $request, $operator, ['smtp', 'get']);
    $now = time();
    $unreadable = static fn (Envelope $e): ?string => $e->success ? null : eventsRefusal($e);
    $relay = $smtp->first('smtp');
    return view('events/list.html.twig', [
        'title' => 'Events',
        'section' => 'events',
        'alerts' => array_map(alertRow(...), $alerts->items('alerts')),
        'notifications' => array_map(static fn (array $n): array => notificationRow($n, $now), $notifications->items('notification')),
        'webhooks' => array_map(webhookRow(...), $webhooks->items('webhook')),
        'event_types' => eventTypeNames($types),
        'smtp' => $relay,
        'smtp_form' => ($refused['form'] ?? '') === 'smtp' ? $refused['typed'] : smtpFields($relay),
        'load_errors' => [
            'alerts' => $unreadable($alerts),
            'notifications' => $unreadable($notifications),
            'webhooks' => $unreadable($webhooks) ?? $unreadable($types),
            'smtp' => $unreadable($smtp),
        ],
        'refused' => $refused + ['form' => '', 'error' => '', 'typed' => []],
    ], $operator, $status);
}

/** @return list<string> */
function eventTypeNames(Envelope $types): array
{
    return array_values(array_filter(array_map(
        static fn (array $t): string => is_string($t['name'] ?? null) ? $t['name'] : '',
        $types->items('event_types'),
    ), static fn (string $name): bool => $name !== ''));
}

/**
 * An alert's further values besides its type, severity and subject.
 *
 * @param array<string, mixed> $alert
 * @return array{severity: string, type: string, subject: string, details: list<array{name: string, value: string}>}
 */
function alertRow(array $alert): array
{
    return [
        'severity' => (string) ($alert['severity'] ?? ''),
        'type' => typeName((string) ($alert['type'] ?? '')),
        'subject' => (string) ($alert['subject'] ?? ''),
        'details' => valuePairs(array_diff_key($alert, ['severity' => 1, 'type' => 1, 'subject' => 1])),
    ];
}

/**
 * @param array<string, mixed> $n
 * @return array<string, mixed>
 */
function notificationRow(array $n, int $now): array
{
    $link = is_string($n['link'] ?? null) ? $n['link'] : '';
    $created = timeOf($n['created_at'] ?? null);
    return [
        'id' => (string) ($n['id'] ?? ''),
        'type' => typeName((string) ($n['type'] ?? '')),
        'severity' => (string) ($n['severity'] ?? ''),
        'read' => ($n['read'] ?? false) === true,
        'when' => $created > 0 ? date('Y-m-d H:i', $created) : '',
        'ago' => $created > 0 ? ago($created, $now) : '',
        'params' => valuePairs(is_array($n['params'] ?? null) ? $n['params'] : []),
        // Only a path of this panel becomes a link.
        'link' => str_starts_with($link, '/') && !str_starts_with($link, '//') ? $link : '',
    ];
}

/**
 * @param array<string, mixed> $values
 * @return list<array{name: string, value: string}>
 */
function valuePairs(array $values): array
{
    ksort($values);
    $pairs = [];
    foreach ($values as $name => $value) {
        $pairs[] = ['name' => (string) $name, 'value' => match (true) {
            is_bool($value) => $value ? 'yes' : 'no',
            is_scalar($value) => (string) $value,
            default => (string) json_encode($value, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE),
        }];
    }
    return $pairs;
}

/**
 * @param array<string, mixed> $w
 * @return array<string, mixed>
 */
function webhookRow(array $w): array
{
    $types = is_array($w['event_types'] ?? null) ? array_values(array_filter($w['event_types'], 'is_string')) : [];
    return [
        'id' => (string) ($w['id'] ?? ''),
        'name' => (string) ($w['name'] ?? ''),
        'url' => (string) ($w['url'] ?? ''),
        'email' => (string) ($w['email'] ?? ''),
        'http_method' => (string) ($w['http_method'] ?? 'POST'),
        'header1_key' => (string) ($w['header1_key'] ?? ''),
        'header2_key' => (string) ($w['header2_key'] ?? ''),
        'event_types' => $types,
        'enabled' => ($w['state'] ?? '') === 'enable',
    ];
}

/** The webhook with this id from `webhook list`, or null. */
function findWebhook(Envelope $list, string $id): ?array
{
    foreach ($list->items('webhook') as $w) {
        if ($id !== '' && ($w['id'] ?? null) === $id) {
            return webhookRow($w);
        }
    }
    return null;
}

/**
 * A webhook form as typed: the flags for its command, its stdin (the two
 * header values, written only when the administrator gives them) and the
 * fields to show back (never the values).
 *
 * @return array{args: list<string>, stdin: string, typed: array<string, mixed>, error: ?string}
 */
function webhookForm(Request $request): array
{
    $types = $request->form['eventTypes'] ?? [];
    $types = is_array($types) ? array_values(array_filter($types, 'is_string')) : [];
    $typed = [
        'name' => trim($request->field('name')),
        'event_types' => $types,
        'email' => trim($request->field('email')),
        'url' => trim($request->field('url')),
        'http_method' => $request->field('httpMethod') === 'GET' ? 'GET' : 'POST',
        'header1_key' => trim($request->field('header1Key')),
        'header2_key' => trim($request->field('header2Key')),
    ];
    $args = ['--name=' . $typed['name'], '--eventTypes=' . implode(',', $types), '--email=' . $typed['email'],
        '--url=' . $typed['url'], '--httpMethod=' . $typed['http_method'],
        '--header1Key=' . $typed['header1_key'], '--header2Key=' . $typed['header2_key']];
    $values = [$request->field('header1Value'), $request->field('header2Value')];
    $stdin = '';
    $error = null;
    if ($values !== ['', ''] || $request->field('replaceHeaders') === '1') {
        if (preg_match('/[\r\n]/', implode('', $values)) === 1) {
            $error = 'A header value cannot hold a line break.';
        }
        $args[] = '--headers-stdin';
        $stdin = $values[0] . "\n" . $values[1] . "\n";
    }
    return ['args' => $args, 'stdin' => $stdin, 'typed' => $typed, 'error' => $error];
}

/**
 * The relay form's fields from `smtp get`; a new relay starts on port 587
 * with STARTTLS.
 *
 * @return array{host: string, port: string, encryption: string, username: string, from_address: string}
 */
function smtpFields(?array $relay): array
{
    return [
        'host' => (string) ($relay['host'] ?? ''),
        'port' => (string) ($relay['port'] ?? '587'),
        'encryption' => (string) ($relay['encryption'] ?? 'starttls'),
        'username' => (string) ($relay['username'] ?? ''),
        'from_address' => (string) ($relay['from_address'] ?? ''),
    ];
}
