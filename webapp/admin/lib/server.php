<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

use Quorix\Web\Broker\Envelope;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

require_once __DIR__ . '/admin.php';

/** Audit rows per page; the journal command returns the newest N, so page P asks for P × this many. */
const AUDIT_PAGE = 50;

/** The most rows the journal command returns: the last page, and the most a CSV file holds. */
const AUDIT_MOST = 1000;

/** A refused or failed command in the panel's words; a silent broker in its own. */
function serverFailure(Envelope $envelope): string
{
    return $envelope->error === null ? 'The server did not answer; please try again.' : errorText($envelope->error);
}

/** The HTTP status of a page that shows a refusal: what was typed, unless the server failed. */
function serverStatus(Envelope $envelope): int
{
    return match ($envelope->error?->code) {
        null, 'system_error', 'db_error' => 500,
        'not_found' => 404,
        default => 422,
    };
}

/** A text field of a command's row, '' when absent or not text. */
function textField(?array $row, string $key): string
{
    $value = $row[$key] ?? null;
    return is_string($value) ? $value : (is_int($value) || is_float($value) ? (string) $value : '');
}

/**
 * The journal's filters as typed, and the page asked for.
 *
 * @return array{action: string, actor: string, page: int}
 */
function auditFilters(string $action, string $actor, string $page): array
{
    $number = ctype_digit($page) ? (int) $page : 1;
    return ['action' => trim($action), 'actor' => trim($actor),
        'page' => max(1, min(intdiv(AUDIT_MOST, AUDIT_PAGE), $number))];
}

/**
 * The journal command for the filters, the newest `$limit` rows.
 *
 * @param array{action: string, actor: string, page: int} $filters
 * @return list<string>
 */
function auditCommand(array $filters, int $limit): array
{
    return ['audit', 'list', '--limit=' . $limit, '--action=' . $filters['action'], '--actor-prefix=' . $filters['actor']];
}

/**
 * The journal's rows as a CSV file. A cell a spreadsheet would take for a
 * formula (=, +, -, @, a tab or a carriage return first) starts with a
 * quote instead: targets and details can be typed by anyone who reaches a form.
 *
 * @param list<array<string, mixed>> $rows
 */
function auditCsv(array $rows): string
{
    $out = fopen('php://temp', 'r+');
    if ($out === false) {
        return '';
    }
    fputcsv($out, ['id', 'at', 'actor', 'ip', 'country', 'action', 'target', 'detail'], ',', '"', '');
    foreach ($rows as $row) {
        $cells = [textField($row, 'id'), textField($row, 'at'), textField($row, 'actor'), textField($row, 'ip'),
            textField($row, 'country_code'), textField($row, 'action'), textField($row, 'target'), textField($row, 'detail')];
        fputcsv($out, array_map(static fn (string $cell): string => preg_match('/^[=+\-@\t\r]/', $cell) === 1 ? "'" . $cell : $cell, $cells), ',', '"', '');
    }
    rewind($out);
    $csv = (string) stream_get_contents($out);
    fclose($out);
    return $csv;
}

/**
 * The administrators' page; a refused new administrator comes back here
 * with the command's message beside the form and the values as typed.
 *
 * @param array{username: string, email: string} $typed
 */
function adminsPage(App $app, Request $request, Operator $operator, string $refusal = '',
    array $typed = ['username' => '', 'email' => ''], int $status = 200): Page
{
    $users = command($app, $request, $operator, ['user', 'list']);
    $admins = array_map(static fn (array $u): array => [
        'username' => textField($u, 'username'),
        'email' => textField($u, 'email'),
        'state' => textField($u, 'state'),
        'totp' => ($u['totp_enabled'] ?? false) === true,
        'created' => textField($u, 'created_at'),
        'me' => textField($u, 'username') === $operator->username,
    ], $users->items('user'));
    return view('server/admins.html.twig', [
        'title' => 'Administrators',
        'section' => 'server',
        'admins' => $admins,
        'error' => $users->success ? null : serverFailure($users),
        'refusal' => $refusal,
        'typed' => $typed,
    ], $operator, $users->success ? $status : 500);
}

/**
 * The API tokens' page: the tokens and the scopes they may hold; a refused
 * new token comes back here with the message and the values as typed.
 *
 * @param array{name: string, scope: string, days: string} $typed
 */
function tokensPage(App $app, Request $request, Operator $operator, string $refusal = '',
    array $typed = ['name' => '', 'scope' => '', 'days' => '0'], int $status = 200): Page
{
    $list = command($app, $request, $operator, ['apiToken', 'list']);
    $scopes = command($app, $request, $operator, ['apiToken', 'scopes']);
    $tokens = array_map(static fn (array $t): array => [
        'name' => textField($t, 'name'),
        'scope' => implode(', ', array_filter(is_array($t['scope'] ?? null) ? $t['scope'] : [], 'is_string')),
        'expires' => textField($t, 'expired_at'),
        'used' => textField($t, 'last_used_at'),
        'created' => textField($t, 'created_at'),
    ], $list->items('api_tokens'));
    $allowed = array_map(static function (array $s): array {
        $command = textField($s, 'command');
        $actions = array_filter(is_array($s['actions'] ?? null) ? $s['actions'] : [], 'is_string');
        return ['all' => $command . '.*', 'actions' => implode(', ', array_map(static fn (string $a): string => $command . '.' . $a, $actions))];
    }, $scopes->items('api_scopes'));
    $errors = array_filter([$list->success ? null : serverFailure($list), $scopes->success ? null : serverFailure($scopes)]);
    return view('server/tokens.html.twig', [
        'title' => 'API tokens',
        'section' => 'server',
        'tokens' => $tokens,
        'scopes' => $allowed,
        'error' => $errors === [] ? null : implode(' ', $errors),
        'refusal' => $refusal,
        'typed' => $typed,
    ], $operator, $errors === [] ? $status : 500);
}

/**
 * The scheduled tasks' page. A refused form comes back here with the
 * command's message beside it: `$for` names the task whose row form was
 * refused, '' the new task's form.
 *
 * @param array<string, string> $typed
 */
function tasksPage(App $app, Request $request, Operator $operator, string $refusal = '', string $for = '',
    array $typed = [], int $status = 200): Page
{
    $list = command($app, $request, $operator, ['panelCron', 'list']);
    $tasks = array_map(static function (array $t) use ($refusal, $for, $typed): array {
        $name = textField($t, 'name');
        $refused = $refusal !== '' && $for === $name;
        $words = array_filter(is_array($t['args'] ?? null) ? $t['args'] : [], 'is_string');
        return [
            'name' => $name,
            'schedule' => $refused ? ($typed['schedule'] ?? '') : textField($t, 'schedule'),
            'command' => $refused ? ($typed['command'] ?? '') : implode(' ', $words),
            'log' => textField($t, 'log'),
            'enabled' => textField($t, 'state') === 'enable',
            'refusal' => $refused ? $refusal : '',
        ];
    }, $list->items('panel_cron'));
    return view('server/tasks.html.twig', [
        'title' => 'Scheduled tasks',
        'section' => 'server',
        'tasks' => $tasks,
        'error' => $list->success ? null : serverFailure($list),
        'refusal' => $for === '' ? $refusal : '',
        'typed' => $for === '' ? $typed + ['name' => '', 'schedule' => '', 'command' => ''] : ['name' => '', 'schedule' => '', 'command' => ''],
    ], $operator, $list->success ? $status : 500);
}

/**
 * The SSH keys' page; a refused new key comes back with the message and
 * the values as typed.
 *
 * @param array{name: string, key: string} $typed
 */
function keysPage(App $app, Request $request, Operator $operator, string $refusal = '',
    array $typed = ['name' => '', 'key' => ''], int $status = 200): Page
{
    $list = command($app, $request, $operator, ['sshKey', 'list']);
    $keys = array_map(static fn (array $k): array => [
        'id' => textField($k, 'id'),
        'name' => textField($k, 'name'),
        'fingerprint' => textField($k, 'fingerprint'),
        'created' => textField($k, 'created_at'),
    ], $list->items('ssh_key'));
    return view('server/keys.html.twig', [
        'title' => 'SSH keys',
        'section' => 'server',
        'keys' => $keys,
        'error' => $list->success ? null : serverFailure($list),
        'refusal' => $refusal,
        'typed' => $typed,
    ], $operator, $list->success ? $status : 500);
}

/**
 * The clock's page: the status and the zones to choose from. A refused form
 * comes back with the message beside it (`$form`: timezone, ntp or time).
 */
function clockPage(App $app, Request $request, Operator $operator, string $form = '', string $refusal = '',
    string $typed = '', int $status = 200): Page
{
    $clock = command($app, $request, $operator, ['datetime', 'get']);
    $zones = command($app, $request, $operator, ['datetime', 'timezones']);
    $now = $clock->first('datetime');
    $errors = array_unique(array_filter([$clock->success ? null : serverFailure($clock), $zones->success ? null : serverFailure($zones)]));
    return view('server/clock.html.twig', [
        'title' => 'Date and time',
        'section' => 'server',
        'time' => textField($now, 'time'),
        'timezone' => $form === 'timezone' ? $typed : textField($now, 'timezone'),
        'ntp' => ($now['ntp'] ?? false) === true,
        'synchronized' => ($now['ntp_synchronized'] ?? false) === true,
        'zones' => array_values(array_filter(array_map(static fn (array $z): string => textField($z, 'name'), $zones->items('timezones')))),
        'error' => $errors === [] ? null : implode(' ', $errors),
        'form' => $form,
        'refusal' => $refusal,
        'typed_time' => $form === 'time' ? $typed : '',
    ], $operator, $errors === [] ? $status : max($status, 500));
}

/** The hostname page: the panels' domain and certificate kind from the machine's figures. */
function hostnamePage(App $app, Request $request, Operator $operator, string $refusal = '', string $typed = '',
    int $status = 200): Page
{
    $info = command($app, $request, $operator, ['server', 'info']);
    $row = $info->first('server');
    return view('server/hostname.html.twig', [
        'title' => 'Domain name',
        'section' => 'server',
        'panel_hostname' => textField($row, 'panel_hostname'),
        'tls_mode' => textField($row, 'tls_mode'),
        'system_hostname' => textField($row, 'hostname'),
        'error' => $info->success ? null : serverFailure($info),
        'refusal' => $refusal,
        'typed' => $typed,
    ], $operator, $info->success ? $status : 500);
}
