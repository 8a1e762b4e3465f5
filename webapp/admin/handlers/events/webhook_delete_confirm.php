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
use function Quorix\Web\Admin\view;

// Asks before a destination and its deliveries go.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $list = command($app, $request, $operator, ['webhook', 'list']);
    $webhook = findWebhook($list, $request->param('id'));
    if ($webhook === null) {
        flash(false, $list->success ? 'No such webhook: it may have been deleted.' : eventsRefusal($list));
        return Page::redirect('/events#webhooks');
    }
    return view('events/webhook_delete.html.twig', [
        'title' => 'Delete webhook ' . $webhook['name'],
        'section' => 'events',
        'webhook' => $webhook,
    ], $operator);
});
