<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/events.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\eventsRefusal;
use function Quorix\Web\Admin\findWebhook;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\typeName;
use function Quorix\Web\Admin\view;

// A destination's latest deliveries, with their state and last error.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $list = command($app, $request, $operator, ['webhook', 'list']);
    $webhook = findWebhook($list, $request->param('id'));
    if ($webhook === null) {
        flash(false, $list->success ? 'No such webhook: it may have been deleted.' : eventsRefusal($list));
        return Page::redirect('/events#webhooks');
    }
    $deliveries = command($app, $request, $operator, ['webhook', 'deliveries', '--id=' . $webhook['id']]);
    return view('events/deliveries.html.twig', [
        'title' => 'Deliveries of ' . $webhook['name'],
        'section' => 'events',
        'webhook' => $webhook,
        'deliveries' => array_map(static fn (array $d): array => [
            'when' => (string) ($d['created_at'] ?? ''),
            'event' => typeName((string) ($d['event_type'] ?? '')),
            'channel' => (string) ($d['channel'] ?? ''),
            'status' => (string) ($d['status'] ?? ''),
            'attempts' => (int) ($d['attempts'] ?? 0),
            'response_code' => (int) ($d['response_code'] ?? 0),
            'last_error' => (string) ($d['last_error'] ?? ''),
        ], $deliveries->items('deliveries')),
        'error' => $deliveries->success ? null : eventsRefusal($deliveries),
    ], $operator, $deliveries->success ? 200 : 500);
});
