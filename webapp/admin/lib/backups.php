<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

use Quorix\Web\Broker\Envelope;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

require_once __DIR__ . '/admin.php';

/** The name a backup file has; anything else is never put in a link or a command. */
const BACKUP_NAME = '/^quorix-[0-9]{8}-[0-9]{6}\.sql\.gz$/';

/** The root-shell command that restores a backup, shown because the panel cannot run it. */
function restoreCommand(string $name): string
{
    return 'quorix backup database restore --name=' . $name . ' --confirm';
}

/** A refused or failed command in the panel's words; a silent broker in its own. */
function backupsFailure(Envelope $envelope): string
{
    return $envelope->error === null ? 'The server did not answer; please try again.' : errorText($envelope->error);
}

/** The HTTP status of a page that shows a refusal: what was typed, unless the server failed. */
function backupsStatus(Envelope $envelope): int
{
    return match ($envelope->error?->code) {
        null, 'system_error', 'db_error' => 500,
        'not_found' => 404,
        default => 422,
    };
}

/**
 * The backups page: the files, the rotation and the remote destination, one
 * command each. A form refused by its command comes back here with its
 * message and the values as typed (`$form`: 'settings' or 'remote').
 *
 * @param array<string, string> $typed
 */
function backupsPage(App $app, Request $request, Operator $operator, string $form = '', string $refusal = '',
    array $typed = [], int $status = 200): Page
{
    $list = command($app, $request, $operator, ['backup', 'database', 'list']);
    $settings = command($app, $request, $operator, ['backup', 'settings', 'get']);
    $remote = command($app, $request, $operator, ['backup', 'remote', 'show']);
    $backups = [];
    foreach ($list->items('backups') as $row) {
        $name = is_string($row['name'] ?? null) ? $row['name'] : '';
        if (preg_match(BACKUP_NAME, $name) !== 1) {
            continue;
        }
        $backups[] = [
            'name' => $name,
            'size' => bytes(is_int($row['size'] ?? null) ? $row['size'] : 0),
            'created' => is_string($row['created_at'] ?? null) ? $row['created_at'] : '',
        ];
    }
    $rotation = $settings->first('backup_settings') ?? [];
    $destination = $remote->first('backup_remote');
    $errors = [];
    foreach (['list' => $list, 'settings' => $settings, 'remote' => $remote] as $part => $envelope) {
        if (!$envelope->success) {
            $errors[$part] = backupsFailure($envelope);
        }
    }
    $field = static fn (string $name, mixed $stored): string => $typed[$name] ?? (is_scalar($stored) ? (string) $stored : '');
    return view('backups/list.html.twig', [
        'title' => 'Backups',
        'section' => 'backups',
        'backups' => $backups,
        'errors' => $errors,
        'form' => $form,
        'refusal' => $refusal,
        'rotation' => [
            'daily' => $field('daily', $rotation['daily'] ?? ''),
            'weekly' => $field('weekly', $rotation['weekly'] ?? ''),
            'monthly' => $field('monthly', $rotation['monthly'] ?? ''),
        ],
        'destination' => $destination === null ? null : [
            'host' => (string) ($destination['host'] ?? ''),
            'port' => (string) ($destination['port'] ?? ''),
            'user' => (string) ($destination['user'] ?? ''),
            'path' => (string) ($destination['path'] ?? ''),
            'public_key' => (string) ($destination['public_key'] ?? ''),
        ],
        'remote_form' => [
            'host' => $field('host', $destination['host'] ?? ''),
            'port' => $field('port', $destination['port'] ?? '22'),
            'user' => $field('user', $destination['user'] ?? ''),
            'path' => $field('path', $destination['path'] ?? ''),
        ],
        'restore_command' => restoreCommand($backups[0]['name'] ?? 'quorix-YYYYMMDD-HHMMSS.sql.gz'),
    ], $operator, $errors === [] ? $status : max($status, 500));
}
