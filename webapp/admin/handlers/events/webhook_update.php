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
use function Quorix\Web\Admin\eventsStatus;
use function Quorix\Web\Admin\findWebhook;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;
use function Quorix\Web\Admin\webhookForm;

// Changing a destination. Header values given replace both stored ones;
// none given keep them, unless the URL or address changes: the command then
// drops them (they were the old destination's tokens) and says so.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $id = $request->field('id');
    $form = webhookForm($request);
    $envelope = null;
    if ($form['error'] === null) {
        $envelope = command($app, $request, $operator, array_merge(['webhook', 'update', '--id=' . $id], $form['args']), $form['stdin']);
        if ($envelope->success) {
            $cleared = ($envelope->first('webhook')['headers_cleared'] ?? false) === true;
            flash(true, 'Webhook ' . $form['typed']['name'] . ' updated.' . ($cleared
                ? ' The stored header values were removed because the destination changed: give them again if it needs them.' : ''));
            return Page::redirect('/events#webhooks');
        }
    }
    $list = command($app, $request, $operator, ['webhook', 'list']);
    $webhook = findWebhook($list, $id);
    if ($webhook === null) {
        flash(false, $envelope === null ? 'No such webhook: it may have been deleted.' : eventsRefusal($envelope));
        return Page::redirect('/events#webhooks');
    }
    $types = command($app, $request, $operator, ['webhook', 'eventTypes']);
    return view('events/webhook_edit.html.twig', [
        'title' => 'Webhook ' . $webhook['name'],
        'section' => 'events',
        'webhook' => $webhook,
        'typed' => $form['typed'],
        'event_types' => eventTypeNames($types),
        'error' => $form['error'] ?? eventsRefusal($envelope),
    ], $operator, $envelope === null ? 400 : eventsStatus($envelope));
});
