<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/events.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\eventTypeNames;
use function Quorix\Web\Admin\eventsRefusal;
use function Quorix\Web\Admin\findWebhook;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// A destination's settings to change; its header values are never shown.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $list = command($app, $request, $operator, ['webhook', 'list']);
    $webhook = findWebhook($list, $request->param('id'));
    if ($webhook === null) {
        flash(false, $list->success ? 'No such webhook: it may have been deleted.' : eventsRefusal($list));
        return Page::redirect('/events#webhooks');
    }
    $types = command($app, $request, $operator, ['webhook', 'eventTypes']);
    return view('events/webhook_edit.html.twig', [
        'title' => 'Webhook ' . $webhook['name'],
        'section' => 'events',
        'webhook' => $webhook,
        'typed' => $webhook,
        'event_types' => eventTypeNames($types),
        'error' => null,
    ], $operator);
});
